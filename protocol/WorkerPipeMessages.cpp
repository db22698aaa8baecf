/*
 * Builds and reads the XML messages that host and worker send each other on the child-process
 * pipe, taking care with the two secrets of the start-up message. The host builds that message
 * with makeStartupMessage, and the worker turns the received bytes into an element with
 * parseHostMessage and then into a WorkerStartup with readWorkerStartup. The other messages are
 * one-attribute elements made through makeElementMessage and read back by the small read
 * functions. Each JUCE string or stream that held a secret is zeroed with secureWipe before
 * release, after its bytes were copied into a SecretString. Messages from a worker pass XmlSafety
 * before JUCE parses them.
 */
#include "protocol/WorkerPipeMessages.h"

#include "platform/SecureWipe.h"
#include "protocol/XmlSafety.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace WorkerPipeMessages
{

namespace
{

/** The bytes of a base64 text, decoded as JUCE does it: up to the first group of four that
    holds a character outside the alphabet or ends early. */
platform::SecretString decodeBase64 (const juce::String& text)
{
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, text);
    // The bytes are copied out first, then the stream's own buffer is zeroed, so the decoded seed
    // is left only in the SecretString.
    platform::SecretString bytes ({ static_cast<const char*> (decoded.getData()), decoded.getDataSize() });
    platform::secureWipe (const_cast<void*> (decoded.getData()), decoded.getDataSize());
    return bytes;
}

/** Reads a secret attribute and wipes its text in the element. */
platform::SecretString takeSecretAttribute (juce::XmlElement& message, const char* name)
{
    // A reference to the string stored in the element, so the wipe below zeroes the attribute's
    // text inside the element itself.
    const auto& text = message.getStringAttribute (name);
    platform::SecretString value (std::string_view (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    wipeText (text);
    return value;
}

juce::MemoryBlock makeElementMessage (const char* tag, const char* attribute, const juce::var& value)
{
    juce::XmlElement message (tag);
    message.setAttribute (attribute, value.toString());
    return toPipeMessage (message);
}

} // namespace

void wipeText (const juce::String& text) noexcept
{
    platform::secureWipe (const_cast<char*> (text.toRawUTF8()), text.getNumBytesAsUTF8());
}

std::unique_ptr<juce::XmlElement> parseHostMessage (const juce::MemoryBlock& message)
{
    auto text = juce::String::fromUTF8 (static_cast<const char*> (message.getData()), static_cast<int> (message.getSize()));
    auto element = juce::parseXML (text);
    // Wiped whether or not parsing succeeded, before the throw below can release it.
    wipeText (text);

    if (element == nullptr)
        throw std::runtime_error (parseFailedText);

    return element;
}

WorkerStartup readWorkerStartup (juce::XmlElement& message)
{
    WorkerStartup startup;
    // Absent or non-numeric values read as 0 and so fail the range check below.
    startup.bufferSize = message.getIntAttribute ("bufferSize", 0);
    startup.sampleRate = message.getIntAttribute ("sampleRate", 0);
    startup.bearerToken = takeSecretAttribute (message, "bearerToken");

    {
        const auto& seedText = message.getStringAttribute ("deridoKeySeed");
        // Decoded before the wipe; a bad group stops decoding, so a damaged seed gives a shorter
        // seed rather than an error.
        startup.keySeed = decodeBase64 (seedText);
        wipeText (seedText);
    }

    // Not secret, so it is copied without a wipe.
    startup.architecture = message.getStringAttribute ("architecture").toStdString();

    // A block larger than the block buffers, or a rate of zero or less, could only fail later
    // inside the plug-in or divide by zero when the thread's period is computed.
    if (startup.bufferSize < 1 || startup.bufferSize > maxBufferSize || startup.sampleRate <= 0 || startup.bearerToken.empty())
        throw std::runtime_error (invalidStartupText);

    return startup;
}

juce::MemoryBlock toPipeMessage (const juce::XmlElement& message)
{
    const auto text = message.toString();
    // The block excludes the terminating NUL; receivers take the length from the block's size.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

platform::SecretString makeStartupMessage (int bufferSize,
                                           int sampleRate,
                                           std::string_view architecture,
                                           std::string_view bearerToken,
                                           std::string_view signingKeySeed)
{
    const auto token = juce::String::fromUTF8 (bearerToken.data(), (int) bearerToken.size());
    // Both secrets exist as JUCE strings only to fill the attributes, and are wiped at the end.
    const auto seed = juce::Base64::toBase64 (signingKeySeed.data(), signingKeySeed.size());

    juce::XmlElement message (startupTag);
    message.setAttribute ("bufferSize", bufferSize);
    message.setAttribute ("sampleRate", sampleRate);
    message.setAttribute ("bearerToken", token);
    message.setAttribute ("deridoKeySeed", seed);
    message.setAttribute ("architecture", juce::String::fromUTF8 (architecture.data(), (int) architecture.size()));

    const auto text = message.toString();
    platform::SecretString bytes ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });

    // The attributes share the buffers of token and seed, so wiping those two also zeroes the
    // element's copies before it is destroyed.
    wipeText (text);
    wipeText (token);
    wipeText (seed);
    return bytes;
}

juce::MemoryBlock makeShouldStayOnTopMessage (bool shouldStayOnTop)
{
    // Booleans travel as 1 and 0, which getBoolAttribute reads back as true and false.
    return makeElementMessage (shouldStayOnTopTag, "value", shouldStayOnTop ? 1 : 0);
}

juce::MemoryBlock makeKeyboardEnabledMessage (bool isEnabled)
{
    return makeElementMessage (keyboardEnabledTag, "value", isEnabled ? 1 : 0);
}

juce::MemoryBlock makeTrustResolutionMessage (const juce::XmlElement* trustStoreXml)
{
    juce::XmlElement message (trustResolutionTag);

    // Without a trust store the element has no child.
    if (trustStoreXml != nullptr)
        message.addChildElement (new juce::XmlElement (*trustStoreXml));

    return toPipeMessage (message);
}

juce::MemoryBlock makeStartedMessage (int port)
{
    return makeElementMessage (startedTag, "port", port);
}

juce::MemoryBlock makeForegroundChangedMessage (bool isInFront)
{
    return makeElementMessage (foregroundChangedTag, "foreground", isInFront ? 1 : 0);
}

juce::MemoryBlock makeTrustQueryMessage (std::string_view publicKey)
{
    return makeElementMessage (trustQueryTag, "publicKey", juce::Base64::toBase64 (publicKey.data(), publicKey.size()));
}

juce::MemoryBlock makeKeyboardEnabledRequestMessage (bool isEnabled)
{
    return makeElementMessage (keyboardEnabledRequestTag, "value", isEnabled ? 1 : 0);
}

std::unique_ptr<juce::XmlElement> parseWorkerMessage (const juce::MemoryBlock& message)
{
    // A child's bytes are checked before the framework's reader sees them: it trusts its input.
    return XmlSafety::parse (std::string_view (static_cast<const char*> (message.getData()), message.getSize()));
}

int readStartedPort (const juce::XmlElement& message)
{
    if (! message.hasAttribute ("port"))
        return 0;

    // strtol reports overflow only through errno, so it is cleared first.
    errno = 0;
    const auto value = std::strtol (message.getStringAttribute ("port").toRawUTF8(), nullptr, 10);

    // Example: "8080x" gives 8080, while "70000", "-1", "abc" (read as 0) and an overflowing
    // number all give 0.
    if (errno != 0 || value <= 0 || value > std::numeric_limits<juce::uint16>::max())
        return 0;

    return static_cast<int> (value);
}

bool readForeground (const juce::XmlElement& message)
{
    return message.getBoolAttribute ("foreground", false);
}

juce::MemoryBlock readTrustQueryKey (const juce::XmlElement& message)
{
    juce::MemoryOutputStream key;
    // An absent attribute decodes to an empty block.
    juce::Base64::convertFromBase64 (key, message.getStringAttribute ("publicKey"));
    return key.getMemoryBlock();
}

bool readValueAttribute (const juce::XmlElement& message)
{
    return message.getBoolAttribute ("value", false);
}

} // namespace WorkerPipeMessages
