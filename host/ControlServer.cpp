/*
 * Runs the control WebSocket server's event loop on its own thread. serve() builds the server with
 * handlers bound to this object, binds the first free port of the range and runs the loop until
 * closeServer() stops accepting and ends every connection. Peers are checked at accept and again
 * on open. connectionClosers holds one entry per admitted socket from onOpen to onClose, and
 * connectionsMutex guards it. Text messages go to the injected handler, whose exceptions become
 * error replies; binary frames are refused.
 */
#include "host/ControlServer.h"

#include "net/WebSocketServer.h"
#include "platform/Diagnostics.h"
#include "process/FastExit.h"
#include "protocol/AllowedOrigins.h"
#include "protocol/ControlMessages.h"

#include <vector>

namespace
{
constexpr const char* noFreePortError = "Failed to listen on any port in the range";
constexpr const char* binaryFrameError = "Binary frames can only be handled by a worker";
}

ControlServer::ControlServer (MessageHandler handleMessageToUse,
                              std::unique_ptr<platform::LoopbackPeerOwner> peerOwner)
    : handleMessage (std::move (handleMessageToUse)),
      admission (std::move (peerOwner)),
      serverThread ("Websocket thread", { .serve = [this] (net::EventLoop& loop) { serve (loop); },
                                          .closeServer = [this] { closeServer(); } })
{
}

ControlServer::~ControlServer()
{
    serverThread.stop();
}

void ControlServer::start()
{
    serverThread.start();
}

void ControlServer::stopWithin (int timeoutMs)
{
    // There is nothing to stop when the thread never started or has already ended, for example
    // after no port was free.
    if (! serverThread.isThreadRunning())
        return;

    serverThread.requestStop();

    if (! serverThread.waitForThreadToExit (timeoutMs))
        fastExit();
}

void ControlServer::serve (net::EventLoop& loop)
{
    Server serverObject (loop, Server::Handlers {
        // Another user's socket is turned away at accept, before it can hold a descriptor while
        // its request is read; the open handler checks again, as the last word.
        .accept = [this] (const net::Endpoint& peer, int localPort) { return admission.admits (peer, localPort); },
        .upgrade = [this] (const net::UpgradeRequest& request) { return onUpgrade (request); },
        .open = [this] (ControlSocket* socket) { onOpen (socket); },
        .message = [this] (ControlSocket* socket, std::string_view message, net::OpCode opCode) { onMessage (socket, message, opCode); },
        .close = [this] (ControlSocket* socket, int, std::string_view) { onClose (socket); },
    });
    // server points at a local object, valid only while serve() runs.
    server = &serverObject;

    // Forgotten before the server goes, however this function is left.
    struct Forget
    {
        Server*& server;
        // Runs on every way out, exceptions included, so server never points at a destroyed
        // object.
        ~Forget() { server = nullptr; }
    } forget { server };

    const auto bound = serverThread.bindUnlessStopping (loop, [this, &serverObject]
    {
        const auto port = serverObject.listen (firstPort, lastPort);
        // Example: when the first free port is 9004, ports 9002 to 9003 are checked. When none is
        // free, value_or gives 9007, so the whole range 9002 to 9006 is checked before the throw.
        admission.warnAboutPortsOfOtherUsers (firstPort, port.value_or (lastPort + 1) - 1);

        if (! port.has_value())
            throw std::runtime_error (noFreePortError);

        platform::logLine ("listening on ", *port);
    });

    // The loop runs only when bound is true.
    if (bound)
        loop.run();
}

net::UpgradeDecision ControlServer::onUpgrade (const net::UpgradeRequest& request)
{
    // The host names no subprotocol, whatever the page offers.
    return isAllowedOrigin (request) ? net::UpgradeDecision::accept() : net::UpgradeDecision::refuse();
}

void ControlServer::onOpen (ControlSocket* socket)
{
    auto& data = *socket->getUserData();

    try
    {
        // getRemoteEndpoint may throw; the connection is ended rather than left half set up.
        const auto peer = socket->getRemoteEndpoint();
        data.remoteAddress = peer.address;
        data.remotePort = peer.port;

        if (! admission.admits (peer, socket->getLocalPort()))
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

    // Only admitted connections get a send handle; ControlMessageHandler refuses messages on the
    // others.
    data.deferredSend = std::make_unique<SafeWebsocketDeferredSendT<ControlSocket>> (socket);

    const std::scoped_lock lock { connectionsMutex };
    // try_emplace keeps the first closer when the same socket pointer is already present.
    connectionClosers.try_emplace (socket, [socket] { socket->end(); });
    platform::logLine ("New connection from ", data.remoteAddress, ":", data.remotePort);
    socket->send (greeting, net::OpCode::text);
}

void ControlServer::onMessage (ControlSocket* socket, std::string_view message, net::OpCode opCode)
{
    if (opCode == net::OpCode::binary)
    {
        // The error reply goes out as text, like every other reply.
        socket->send (encodeErrorMessage (binaryFrameError), net::OpCode::text);
        return;
    }

    try
    {
        handleMessage (message, *socket);
    }
    catch (const std::exception& error)
    {
        // The page hears of the failure on the same connection, and the connection stays open.
        socket->send (encodeErrorMessage (error.what()), net::OpCode::text);
    }
}

void ControlServer::onClose (ControlSocket* socket)
{
    const auto& data = *socket->getUserData();

    const std::scoped_lock lock { connectionsMutex };
    // Once erased, closeServer no longer ends this socket.
    connectionClosers.erase (socket);
    platform::logLine ("Connection closed: ", data.remoteAddress, ":", data.remotePort);
}

void ControlServer::closeServer()
{
    // Sockets still reading their request go too: they would keep the loop alive.
    server->stopAccepting();

    // The closers are copied because each close runs onClose, which erases from the map; iterating
    // the map directly while that happens would invalidate it.
    std::vector<std::function<void()>> closers;
    {
        const std::scoped_lock lock { connectionsMutex };

        for (const auto& [socket, close] : connectionClosers)
            closers.push_back (close);
    }

    // Outside the lock: each close runs the close handler, which takes it.
    for (const auto& close : closers)
        close();
}
