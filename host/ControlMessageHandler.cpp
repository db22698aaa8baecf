/*
 * Decodes one control message, checks that the host itself serves its operation and that the
 * connection has a deferred-send handle, then passes it to one of the injected services. Scans and
 * worker starts get the connection's send handle, so their answers can come later from elsewhere.
 * A plug-in resolution is answered at once on this socket. Each refusal is thrown, and
 * ControlServer turns it into an error reply.
 */
#include "host/ControlMessageHandler.h"

#include "net/WebSocket.h"
#include "scanning/PluginScannerThreadSlot.h"

#include <stdexcept>

namespace
{
constexpr const char* workerOperationError = "Operation must be handled by a worker";
constexpr const char* connectionNotReadyError = "Connection not ready";
} // namespace

ControlMessageHandler::ControlMessageHandler (Dependencies dependenciesToUse)
    : dependencies (std::move (dependenciesToUse))
{
}

void ControlMessageHandler::handle (std::string_view message, ControlSocket& socket)
{
    const auto op = decodeClientControlMessage (message);

    // Operations outside the host's set are refused before the connection's data is touched.
    if (! isHandledByHost (op))
        throw std::runtime_error (workerOperationError);

    auto& data = *socket.getUserData();

    // onOpen sets deferredSend only after admission, so a connection without it is refused here.
    if (data.deferredSend == nullptr)
        throw std::runtime_error (connectionNotReadyError);

    // Each message takes a fresh handle, which is moved into the service that answers later.
    auto send = data.deferredSend->handle();

    switch (op)
    {
        case ClientOp::scanPlugins:
        case ClientOp::listPlugins:
            // The scan gets the connection's slot and send state by shared reference: both stay
            // valid however long its start waits, also after the connection has closed.
            dependencies.startScan (op, data.scannerThread, std::move (send));
            return;

        case ClientOp::startWorker:
            dependencies.startWorker (decodeClientPayload<ClientStartWorkerMessage> (message), std::move (send));
            return;

        case ClientOp::setAlwaysOnTop:
            dependencies.setAlwaysOnTop (decodeClientPayload<AlwaysOnTopMessage> (message).alwaysOnTop);
            return;

        case ClientOp::resolvePlugin:
        {
            const auto reply = dependencies.resolvePlugin (decodeClientPayload<ClientResolvePluginMessage> (message));

            // No match becomes an exception, so the page gets an error reply rather than silence.
            if (! reply.has_value())
                throw std::runtime_error (pluginNotResolvedError);

            std::string text;
            encodeResolvePluginReply (text, *reply);
            socket.send (text, net::OpCode::text);
            return;
        }

        default:
            throw std::runtime_error (workerOperationError);
    }
}
