#pragma once

#include "platform/SecretString.h"
#include "protocol/ShmMessage.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

/*  The XML messages that host and worker exchange on the child-process pipe: one element per
    message, values in attributes (integers in decimal, booleans as 1 and 0, byte strings in
    base64), written in JUCE's default XML text format and sent as its UTF-8 bytes.

    Host to worker: "WorkerSubprocess" (start-up), "ShouldStayOnTop", "KeyboardEnabled",
    "TrustResolution" (the whole trust store as its child). Worker to host:
    "WorkerSubprocessStarted", "WorkerSubprocessForegroundChanged", "WorkerSubprocessTrustQuery",
    "WorkerKeyboardEnabled".

    Stateless; any thread.
*/
namespace WorkerPipeMessages
{

/** The command-line id of worker children. */
inline constexpr const char* workerCommandLineId = "quorvelbridgeworker";

/** How long either side of the pipe waits without hearing from the other before it takes the
    other for gone. */
inline constexpr int pingTimeoutMs = 8000;

inline constexpr const char* startupTag = "WorkerSubprocess";
inline constexpr const char* shouldStayOnTopTag = "ShouldStayOnTop";
inline constexpr const char* keyboardEnabledTag = "KeyboardEnabled";
inline constexpr const char* trustResolutionTag = "TrustResolution";

inline constexpr const char* startedTag = "WorkerSubprocessStarted";
inline constexpr const char* foregroundChangedTag = "WorkerSubprocessForegroundChanged";
inline constexpr const char* trustQueryTag = "WorkerSubprocessTrustQuery";
inline constexpr const char* keyboardEnabledRequestTag = "WorkerKeyboardEnabled";

inline constexpr const char* parseFailedText = "Failed to parse message to worker subprocess";
inline constexpr const char* invalidStartupText = "Invalid startup args";

/** The largest block a worker processes, the size of its block buffers; a start-up asking for
    more is refused. */
inline constexpr int maxBufferSize = static_cast<int> (ShmCapacity::samplesPerChannel);

/** Zeroes the characters of a JUCE string in place. Copies of a JUCE string share one buffer,
    so every copy (an attribute set from it) is wiped with it. */
void wipeText (const juce::String& text) noexcept;

/** Parses a message from the host. Throws std::runtime_error with parseFailedText when the bytes
    are not an XML document with a root element. The parsed text is wiped before it is released:
    the start-up message carries the bearer token and the signing-key seed. */
std::unique_ptr<juce::XmlElement> parseHostMessage (const juce::MemoryBlock& message);

/** The values of the start-up message. */
struct WorkerStartup
{
    int bufferSize = 0;
    int sampleRate = 0;
    platform::SecretString bearerToken;
    platform::SecretString keySeed;   // raw bytes, decoded from base64
    std::string architecture;
};

/** Reads "bufferSize", "sampleRate", "bearerToken", "deridoKeySeed" and "architecture" (absent
    ones read as 0 or empty; a seed that is not clean base64 gives the bytes decoded before the
    first bad group) and wipes the two secrets' texts in the element. Throws std::runtime_error
    with invalidStartupText when the block size is outside 1 to maxBufferSize, the sample rate is
    not positive or the token is empty. */
WorkerStartup readWorkerStartup (juce::XmlElement& message);

/** The bytes of a message element as sent on the pipe. */
juce::MemoryBlock toPipeMessage (const juce::XmlElement& message);

// Host to worker.

/** The start-up message "WorkerSubprocess" as the bytes sent on the pipe: the element with
    "bufferSize", "sampleRate", "bearerToken", "deridoKeySeed" (the seed's bytes in base64) and
    "architecture", in this order. It carries both secrets, so it is a SecretString, and the
    framework strings built on the way are wiped before they are released. */
platform::SecretString makeStartupMessage (int bufferSize,
                                           int sampleRate,
                                           std::string_view architecture,
                                           std::string_view bearerToken,
                                           std::string_view signingKeySeed);

juce::MemoryBlock makeShouldStayOnTopMessage (bool shouldStayOnTop);
juce::MemoryBlock makeKeyboardEnabledMessage (bool isEnabled);

/** "TrustResolution" holding a copy of the trust store's XML, or empty without one. */
juce::MemoryBlock makeTrustResolutionMessage (const juce::XmlElement* trustStoreXml);

// Worker to host.

juce::MemoryBlock makeStartedMessage (int port);
juce::MemoryBlock makeForegroundChangedMessage (bool isInFront);
juce::MemoryBlock makeTrustQueryMessage (std::string_view publicKey);
juce::MemoryBlock makeKeyboardEnabledRequestMessage (bool isEnabled);

/** Parses a message from the worker; nullptr when the bytes are not an XML document with a root
    element, or not XML the framework's reader takes safely (XmlSafety). */
std::unique_ptr<juce::XmlElement> parseWorkerMessage (const juce::MemoryBlock& message);

/** The port of "WorkerSubprocessStarted": its leading decimal digits, as atoi reads them; 0 (to
    be ignored) when it is absent or not a port. */
int readStartedPort (const juce::XmlElement& message);

/** The "foreground" attribute of "WorkerSubprocessForegroundChanged". */
bool readForeground (const juce::XmlElement& message);

/** The bytes of the base64 "publicKey" of "WorkerSubprocessTrustQuery", decoded as JUCE does it. */
juce::MemoryBlock readTrustQueryKey (const juce::XmlElement& message);

/** The "value" attribute of "ShouldStayOnTop" and "KeyboardEnabled": true when its first
    non-blank character is 1, t, T, y or Y; false otherwise and when it is absent. */
bool readValueAttribute (const juce::XmlElement& message);

} // namespace WorkerPipeMessages
