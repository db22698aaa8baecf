/*
 * Checks a client's "startWorker" request against the host's architectures and limits, then builds
 * the worker's start-up message from it, the bearer token and the signing seed.
 */
#include "host/WorkerStartup.h"

#include "protocol/WorkerPipeMessages.h"

#include <algorithm>
#include <stdexcept>

void checkWorkerStartRequest (const ClientStartWorkerMessage& request, const std::list<std::string>& architectures)
{
    // Architecture names must match one of the host's exactly, letter case included.
    if (std::find (architectures.begin(), architectures.end(), request.architecture) == architectures.end())
        throw std::runtime_error (architectureNotAvailableError);

    // Both bounds are inclusive: a size equal to maxBufferSize passes, while zero throws.
    if (request.bufferSize < 1 || request.bufferSize > WorkerPipeMessages::maxBufferSize)
        throw std::runtime_error (bufferSizeError);

    if (request.sampleRate <= 0)
        throw std::runtime_error (sampleRateError);
}

platform::SecretString makeWorkerStartupMessage (const ClientStartWorkerMessage& request,
                                                 std::string_view bearerToken,
                                                 std::string_view signingKeySeed)
{
    return WorkerPipeMessages::makeStartupMessage (request.bufferSize, request.sampleRate, request.architecture,
                                                   bearerToken, signingKeySeed);
}
