#pragma once

#include "platform/SecretString.h"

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

/** The largest block a worker processes; a start-up asking for more is refused. */
inline constexpr int maxBufferSize = 4096;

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

juce::MemoryBlock makeStartedMessage (int port);
juce::MemoryBlock makeForegroundChangedMessage (bool isInFront);
juce::MemoryBlock makeTrustQueryMessage (std::string_view publicKey);
juce::MemoryBlock makeKeyboardEnabledRequestMessage (bool isEnabled);

/** The "value" attribute of "ShouldStayOnTop" and "KeyboardEnabled": true when its first
    non-blank character is 1, t, T, y or Y; false otherwise and when it is absent. */
bool readValueAttribute (const juce::XmlElement& message);

} // namespace WorkerPipeMessages
