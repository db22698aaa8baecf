/*
 * Decodes a control message from a page's socket and serves the operations the host handles
 * itself: plugin scans and lists, worker starts, the always-on-top request and plugin resolution.
 * Ops meant for a worker, a connection without a deferred send and an unresolved plugin throw
 * runtime_error. Scans, worker registration and the foreground update run later on the message
 * thread; a resolution is answered at once on the socket.
 */
#include "host/DeridoPluginHost.h"

#include "host/BearerToken.h"
#include "host/ConnectionUserData.h"
#include "host/PluginResolution.h"
#include "host/WorkerStartup.h"
#include "net/WebSocket.h"
#include "scanning/PluginScannerThreadSlot.h"

#include <stdexcept>

namespace
{
constexpr const char* workerOperationError = "Operation must be handled by a worker";
constexpr const char* connectionNotReadyError = "Connection not ready";
} // namespace

void DeridoPluginHost::handleControlMessage (std::string_view message, ControlSocket* socket)
{
    const auto op = decodeClientControlMessage (message);

    if (! isHandledByHost (op))
        throw std::runtime_error (workerOperationError);

    auto& data = *socket->getUserData();

    // Scan and start-worker replies go out through the deferred send, so a connection that has
    // none yet is refused before any op runs.
    if (data.deferredSend == nullptr)
        throw std::runtime_error (connectionNotReadyError);

    auto send = data.deferredSend->handle();

    switch (op)
    {
        case ClientOp::scanPlugins:
        case ClientOp::listPlugins:
            // The task holds the connection's slot and send state by shared reference: both stay
            // valid however long the task waits, also after the connection has closed.
            postToMessageThread ([this, op, slot = data.scannerThread, send = std::move (send)]() mutable
                                 { scanning->startScanForConnection (op, std::move (slot), std::move (send)); });
            return;

        case ClientOp::startWorker:
        {
            const auto request = decodeClientPayload<ClientStartWorkerMessage> (message);
            // Checked against the scanned architectures before any token is made or process
            // launched.
            checkWorkerStartRequest (request, scanning->getArchitectures());

            // One token per worker, shared by the startup message and the started callback, which
            // sends it back to the page together with the port.
            const auto token = std::make_shared<const platform::SecretString> (makeBearerToken());
            auto worker = std::make_unique<WorkerSuperprocess> (makeWorkerCallbacks (std::move (send), token));

            // The launched worker joins the list only through the message thread, where addWorker
            // runs and drops a worker whose connection is already lost.
            workerLauncher->launch (std::move (worker),
                                    juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                                    juce::String (request.architecture),
                                    makeWorkerStartupMessage (request, token->view(), signingKeySeed),
                                    [this] (std::unique_ptr<WorkerSuperprocess> launched)
                                    {
                                        postToMessageThread ([this, launched = std::move (launched)]() mutable
                                                             { addWorker (std::move (launched)); });
                                    });
            return;
        }

        case ClientOp::setAlwaysOnTop:
            alwaysOnTopRequested = decodeClientPayload<AlwaysOnTopMessage> (message).alwaysOnTop;

            // Repeats the workers' current state at once; the state itself follows the request
            // on the next tick.
            postToMessageThread ([this] { updateProcessGroupForeground(); });
            return;

        case ClientOp::resolvePlugin:
        {
            const auto request = decodeClientPayload<ClientResolvePluginMessage> (message);
            // Answered directly on this socket, not through the deferred send.
            const auto reply = scanning->resolve (request.identifier, request.name, request.manufacturer);

            if (! reply.has_value())
                throw std::runtime_error (pluginNotResolvedError);

            std::string text;
            encodeResolvePluginReply (text, *reply);
            socket->send (text, net::OpCode::text);
            return;
        }

        // A host-handled op that this switch does not serve is refused in the same way as a worker
        // operation.
        default:
            throw std::runtime_error (workerOperationError);
    }
}
