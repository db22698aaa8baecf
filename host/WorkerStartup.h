#pragma once

#include "platform/SecretString.h"
#include "protocol/ControlMessages.h"

#include <list>
#include <string>
#include <string_view>

inline constexpr const char* architectureNotAvailableError = "Architecture not available";
inline constexpr const char* bufferSizeError = "Buffer size must be between 1 and 4096";
inline constexpr const char* sampleRateError = "Sample rate must be positive";

/** Refuses a "startWorker" request that no worker could serve: an architecture that is not one
    of the host's, a block size outside 1 to 4096 samples, a sample rate that is not positive.
    Throws std::runtime_error with one of the texts above; nothing has been started then. */
void checkWorkerStartRequest (const ClientStartWorkerMessage& request, const std::list<std::string>& architectures);

/** The start-up message "WorkerSubprocess" as the bytes sent on the pipe: the XML element with
    "bufferSize", "sampleRate", "bearerToken", "deridoKeySeed" (the seed's bytes in base64) and
    "architecture", in this order, in the framework's default XML text format. The message
    carries both secrets, so it is a SecretString, and the framework strings built on the way
    are wiped before they are released. */
platform::SecretString makeWorkerStartupMessage (const ClientStartWorkerMessage& request,
                                                 std::string_view bearerToken,
                                                 std::string_view signingKeySeed);
