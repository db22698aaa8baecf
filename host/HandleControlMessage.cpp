#include "host/DeridoPluginHost.h"

#include "worker/protocol/ControlMessages.h"

#include <stdexcept>

void DeridoPluginHost::handleControlMessage (std::string_view message, ControlSocket*)
{
    const auto op = decodeClientControlMessage (message);

    if (! isHandledByHost (op))
        throw std::runtime_error ("Operation must be handled by a worker");

    throw std::runtime_error ("Operation not available");
}
