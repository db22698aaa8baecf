#include "worker/WebsocketThread.h"

#include "net/EventLoop.h"
#include "platform/Diagnostics.h"
#include "worker/AccessTokenOffer.h"
#include "protocol/AllowedOrigins.h"
#include "protocol/BlockFrame.h"
#include "protocol/BlockReplyFrame.h"
#include "protocol/ControlMessages.h"
#include "net/LockFreeDeferQueue.h"

#include <algorithm>
#include <span>
#include <stdexcept>

namespace
{

constexpr int stopTimeoutMs = 5000;

/** The largest reply: every MIDI event at full size and all four output ios of a full block. */
constexpr std::size_t largestReplyBytes = 8 + ShmCapacity::midiEvents * (5 + ShmCapacity::midiEventData)
                                        + ShmCapacity::ios * ShmCapacity::samplesPerChannel * 2 * sizeof (float);

/** Calls a callback that may run only once, and forgets it. */
template <typename Callback, typename... Arguments>
void callOnce (Callback& callback, Arguments&&... arguments)
{
    auto once = std::move (callback);
    callback = nullptr;

    if (once)
        once (std::forward<Arguments> (arguments)...);
}

} // namespace

WebsocketThread::WebsocketThread (WorkerPipeMessages::WorkerStartup startup,
                                  const juce::PropertySet& settingsToRead,
                                  Callbacks callbacksToUse,
                                  Options optionsToUse)
    : bufferSize (startup.bufferSize),
      sampleRate (startup.sampleRate),
      bearerToken (std::move (startup.bearerToken)),
      settings (settingsToRead),
      callbacks (std::move (callbacksToUse)),
      blockWatchdog (blockTimeLimit, std::move (callbacks.onBlockOverdue)),
      serverThread ("Websocket thread",
                    { .serve = [this] (net::EventLoop& loop) { serve (loop); },
                      .closeServer = [this] { closeServer(); },
                      .serverStopped = [this] { serverStopped(); } },
                    [] { return makeLockFreeDeferQueue(); }),
      controlHandler ({ .bufferSize = startup.bufferSize,
                        .sampleRate = startup.sampleRate,
                        .architecture = startup.architecture,
                        .keySeed = std::string (startup.keySeed.view()),
                        .pluginFormats = std::move (optionsToUse.pluginFormats) },
                      // Called by the handler, a member, on this object's own thread only.
                      { .isStopRequested = [this] { return isStopRequested(); },
                        .onTrustQuery = callbacks.onTrustQuery,
                        .onForegroundChanged = callbacks.onForegroundChanged,
                        .onKeyboardEnabledRequest = callbacks.onKeyboardEnabledRequest,
                        .beforeCreatingEngine = std::move (optionsToUse.beforeCreatingEngine) })
{
    // Reserved here so that encoding a block never allocates on the real-time thread.
    replyBuffer.reserve (largestReplyBytes);
}

WebsocketThread::~WebsocketThread()
{
    requestStop();

    // The worker waits for the thread before it destroys the server; this only guards a
    // server that is dropped without that wait.
    if (! waitForThreadToExit (stopTimeoutMs))
        jassertfalse;

    serverThread.stop();   // joined before any member goes

    // The control handler destroys the engine and wipes the key seed as it goes, first of the
    // members.
}

platform::RealtimeThreadOptions WebsocketThread::getRealtimeOptions (int bufferSize, int sampleRate)
{
    platform::RealtimeThreadOptions realtime;
    realtime.priority = 5;
    realtime.periodMs = 1000.0 * bufferSize / sampleRate;
    realtime.maximumProcessingMs = std::min (500.0 * bufferSize / sampleRate, 30.0);
    return realtime;
}

platform::RealtimeThreadStart WebsocketThread::start()
{
    return serverThread.startRealtime (getRealtimeOptions (bufferSize, sampleRate));
}

//==============================================================================
void WebsocketThread::closeServer()
{
    if (server != nullptr)
        server->stopAccepting();

    // Ended without a close frame: the worker is quitting, not the page.
    if (client != nullptr)
        client->close();
}

//==============================================================================
void WebsocketThread::serverStopped()
{
    callOnce (callbacks.onStopped);
}

void WebsocketThread::serve (net::EventLoop& eventLoop)
{
    Server serverObject (eventLoop, makeHandlers());
    server = &serverObject;

    // Forgotten before the server goes, however this function is left.
    struct Forget
    {
        Server*& server;
        ~Forget() { server = nullptr; }
    } forget { server };

    int port = 0;

    const auto bound = bindUnlessStopping (eventLoop, [&]
    {
        const auto boundPort = serverObject.listen (firstPort, lastPort);
        admission.warnAboutPortsOfOtherUsers (firstPort, boundPort.value_or (lastPort + 1) - 1);

        if (! boundPort.has_value())
            throw std::runtime_error (noFreePortText);

        port = *boundPort;
    });

    if (! bound)
        return;

    callOnce (callbacks.onListening, port);

    // Made once the host has the port, so that a start does not wait for them: the page's
    // first message is read only once the loop runs. The block's buffers are zeroed here, so
    // that no block meets a page fault in them.
    controlHandler.loadPluginLists (settings);
    shm = std::make_unique<ShmMessage>();

    eventLoop.run();
}

WebsocketThread::Server::Handlers WebsocketThread::makeHandlers()
{
    // The server that calls these is serve()'s own local, run and gone on this thread.
    Server::Handlers handlers;
    handlers.accept = [this] (const net::Endpoint& peer, int localPort) { return admission.admits (peer, localPort); };
    handlers.upgrade = [this] (const net::UpgradeRequest& request) { return onUpgrade (request); };
    handlers.open = [this] (Socket* socket) { onOpen (socket); };
    handlers.message = [this] (Socket* socket, std::string_view message, net::OpCode opCode) { onMessage (socket, message, opCode); };
    handlers.close = [this] (Socket* socket, int, std::string_view) { onClose (socket); };
    return handlers;
}

//==============================================================================
net::UpgradeDecision WebsocketThread::onUpgrade (const net::UpgradeRequest& request) const
{
    if (! isAllowedOrigin (request))
        return net::UpgradeDecision::refuse();

    if (! offersAccessToken (request.getHeader ("sec-websocket-protocol"), bearerToken.view()))
        return net::UpgradeDecision::forbid();

    // Only the protocol's name is answered: the token never travels back.
    return net::UpgradeDecision::accept (std::string (accessTokenSubprotocol));
}

void WebsocketThread::onOpen (Socket* socket)
{
    // One page for the worker's whole life: a socket that connected while the listener was still
    // open is turned away even after the page has left, or it would drive the page's plug-in.
    if (isStopRequested() || clientAdmitted)
    {
        socket->end();
        return;
    }

    try
    {
        if (! admission.admits (socket->getRemoteEndpoint(), socket->getLocalPort()))
        {
            socket->end();
            return;
        }
    }
    catch (const std::exception&)
    {
        socket->end();
        return;
    }

    socket->getUserData()->deferredSend = std::make_unique<SafeWebsocketDeferredSendT<Socket>> (socket);
    callOnce (callbacks.onClientAccepted);

    // One page per worker: nobody else can connect from now on.
    server->closeListener();
    client = socket;
    clientAdmitted = true;
}

void WebsocketThread::onClose (Socket* socket)
{
    if (socket != client)
        return;

    client = nullptr;

    // The page is gone and no other may come: sockets still reading their request would keep
    // the loop, and with it the worker, alive until their time-out.
    server->stopAccepting();
}

void WebsocketThread::onMessage (Socket* socket, std::string_view message, net::OpCode opCode)
{
    if (opCode == net::OpCode::binary)
    {
        handleBlock (socket, message);
        return;
    }

    // Operations reach plug-in code, which may throw anything; none of it may end this thread.
    try
    {
        controlHandler.handle (message, *socket, *shm, replyBuffer);
    }
    catch (const std::exception& error)
    {
        socket->send (encodeErrorMessage (error.what()), net::OpCode::text);
    }
    catch (...)
    {
        socket->send (encodeErrorMessage (unknownExceptionText), net::OpCode::text);
    }
}

void WebsocketThread::handleBlock (Socket* socket, std::string_view frame)
{
    auto* connectionWorker = controlHandler.getEngine();

    // Blocks sent before a plug-in was asked for are not answered at all.
    if (connectionWorker == nullptr)
        return;

    try
    {
        shm->messageType = ShmMessageType::audioBlock;
        parseBlockFrame (std::as_bytes (std::span (frame)), *shm);

        {
            // Ended however the processing ends, exceptions included.
            struct BlockInPlugin
            {
                BlockWatchdog& watchdog;
                explicit BlockInPlugin (BlockWatchdog& w) : watchdog (w) { watchdog.blockStarted(); }
                ~BlockInPlugin() { watchdog.blockEnded(); }
            } inPlugin { blockWatchdog };

            connectionWorker->handleShmMessage (*shm);
        }

        const auto reply = shm_to_wire (*shm, replyBuffer);
        socket->send ({ reinterpret_cast<const char*> (reply.data()), reply.size() }, net::OpCode::binary);
    }
    catch (const std::exception& error)
    {
        socket->send (encodeErrorMessage (error.what()), net::OpCode::text);
    }
    catch (...)
    {
        socket->send (encodeErrorMessage (unknownExceptionText), net::OpCode::text);
    }
}
