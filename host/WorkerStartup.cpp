#include "host/WorkerStartup.h"

#include "platform/SecureWipe.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr const char* startupTag = "WorkerSubprocess";

/** Zeroes the characters of a framework string in place. Every string that shares the text
    (an attribute set from it) sees the zeros too. */
void wipeText (const juce::String& text)
{
    platform::secureWipe (const_cast<char*> (text.toRawUTF8()), text.getNumBytesAsUTF8());
}
} // namespace

void checkWorkerStartRequest (const ClientStartWorkerMessage& request, const std::list<std::string>& architectures)
{
    if (std::find (architectures.begin(), architectures.end(), request.architecture) == architectures.end())
        throw std::runtime_error (architectureNotAvailableError);

    if (request.bufferSize < 1 || request.bufferSize > maxWorkerBufferSize)
        throw std::runtime_error (bufferSizeError);

    if (request.sampleRate <= 0)
        throw std::runtime_error (sampleRateError);
}

platform::SecretString makeWorkerStartupMessage (const ClientStartWorkerMessage& request,
                                                 std::string_view bearerToken,
                                                 std::string_view signingKeySeed)
{
    const auto token = juce::String::fromUTF8 (bearerToken.data(), (int) bearerToken.size());
    const auto seed = juce::Base64::toBase64 (signingKeySeed.data(), signingKeySeed.size());

    juce::XmlElement message (startupTag);
    message.setAttribute ("bufferSize", request.bufferSize);
    message.setAttribute ("sampleRate", request.sampleRate);
    message.setAttribute ("bearerToken", token);
    message.setAttribute ("deridoKeySeed", seed);
    message.setAttribute ("architecture", juce::String::fromUTF8 (request.architecture.data(), (int) request.architecture.size()));

    const auto text = message.toString();
    platform::SecretString bytes ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });

    wipeText (text);
    wipeText (token);
    wipeText (seed);
    return bytes;
}
