/*
 * Runs a loopback listener and its accept chain. listen binds the first free port in its range and
 * starts acceptNext, whose handler onAccept screens the socket, hands a welcome one to an
 * HttpUpgradeSession and posts the next accept, so one accept is outstanding at a time. The shared
 * State is captured by every handler and outlives the ServerCore while operations are pending.
 * closeListener ends the chain: onAccept and acceptNext stop once the acceptor is closed.
 */
#include "net/ServerCore.h"

#include "net/HttpUpgradeSession.h"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <vector>

namespace net
{

namespace asio = boost::asio;
using boost::asio::ip::tcp;

namespace
{

// Declared ahead because onAccept and acceptNext call each other.
void acceptNext (const std::shared_ptr<ServerCore::State>& state);

bool isWelcome (ServerCore::State& state, const tcp::socket& socket)
{
    // Checked before the handler, so with 64 sockets pending the 65th is closed without calling
    // it.
    if (state.pendingSockets.size() >= state.settings.maxPendingSockets)
        return false;

    if (! state.handlers.onAccept)
        return true;

    boost::system::error_code remoteError, localError;
    const auto remote = socket.remote_endpoint (remoteError);
    const auto local = socket.local_endpoint (localError);

    // A peer that has already gone has no endpoint; it is refused.
    if (remoteError || localError)
        return false;

    const Endpoint peer { remote.address().to_string(), remote.port() };
    bool welcome = false;
    // callHandler leaves welcome false when the handler throws, so a throwing handler refuses.
    callHandler ("accept", [&] { welcome = state.handlers.onAccept (peer, local.port()); });
    return welcome;
}

void onAccept (const std::shared_ptr<ServerCore::State>& state, boost::system::error_code ec, tcp::socket socket)
{
    // Ends the chain once the listener is closed, whether or not the completion reports the abort.
    if (ec == asio::error::operation_aborted || ! state->acceptor.has_value() || ! state->acceptor->is_open())
        return;

    if (ec)
    {
        // Out of descriptors and the like: try again a little later instead of spinning.
        state->acceptRetryTimer.expires_after (std::chrono::milliseconds (100));
        // A wait cancelled by closeListener completes with an error and posts no accept.
        state->acceptRetryTimer.async_wait ([state] (boost::system::error_code waitError)
        {
            if (! waitError)
                acceptNext (state);
        });
        return;
    }

    if (isWelcome (*state, socket))
    {
        boost::system::error_code ignored;
        // A failure here is ignored; the session works without it.
        socket.set_option (tcp::no_delay (true), ignored);
        // The session keeps itself alive through the handler its start() posts; this pointer goes
        // at once.
        std::make_shared<HttpUpgradeSession> (std::move (socket), state)->start();
    }
    else
    {
        boost::system::error_code ignored;
        socket.shutdown (tcp::socket::shutdown_both, ignored);
        socket.close (ignored);
    }

    // Posted after refused sockets too, so the listener keeps accepting.
    acceptNext (state);
}

void acceptNext (const std::shared_ptr<ServerCore::State>& state)
{
    if (! state->acceptor.has_value() || ! state->acceptor->is_open())
        return;

    state->acceptor->async_accept ([state] (boost::system::error_code ec, tcp::socket socket)
    {
        onAccept (state, ec, std::move (socket));
    });
}

std::optional<tcp::acceptor> bindLoopback (asio::io_context& context, int port)
{
    tcp::acceptor acceptor (context);
    boost::system::error_code ec;
    const tcp::endpoint endpoint (asio::ip::address_v4::loopback(), static_cast<unsigned short> (port));

    // SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT;
    // it never lets two servers listen on one port (SO_REUSEPORT would).
    acceptor.open (endpoint.protocol(), ec);
    // Each step runs only if the earlier ones succeeded; on any failure the local acceptor closes
    // as it goes out of scope.
    if (! ec) acceptor.set_option (tcp::acceptor::reuse_address (true), ec);
    if (! ec) acceptor.bind (endpoint, ec);
    if (! ec) acceptor.listen (asio::socket_base::max_listen_connections, ec);

    if (ec)
        return std::nullopt;

    return acceptor;
}

} // namespace

ServerCore::ServerCore (EventLoop& loop, ServerHandlers handlers, ServerSettings settings)
    : state (std::make_shared<State> (loop, std::move (handlers), std::move (settings)))
{
}

ServerCore::~ServerCore()
{
    closeListener();
}

std::optional<int> ServerCore::listen (int firstPort, int lastPort)
{
    // A second listen replaces the first listener.
    closeListener();

    // When firstPort is above lastPort nothing is tried and nothing is returned.
    for (int port = firstPort; port <= lastPort; ++port)
    {
        if (auto acceptor = bindLoopback (state->loop.getIoContext(), port))
        {
            state->acceptor.emplace (std::move (*acceptor));
            // Read back from the socket, since port 0 lets the system choose.
            const int boundPort = state->acceptor->local_endpoint().port();
            acceptNext (state);
            return boundPort;
        }
    }

    return std::nullopt;
}

void ServerCore::closeListener()
{
    boost::system::error_code ignored;
    // Cancelled so a pending retry cannot restart the accept chain.
    state->acceptRetryTimer.cancel();

    if (state->acceptor.has_value())
        state->acceptor->close (ignored);
}

void ServerCore::stopAccepting()
{
    closeListener();

    // Closing a socket completes its operations later, so the set does not change under us;
    // a copy keeps that true even if an implementation finished one at once.
    const std::vector<PendingSocket*> pending (state->pendingSockets.begin(), state->pendingSockets.end());

    for (auto* socket : pending)
        socket->abandon();
}

bool ServerCore::isListening() const
{
    return state->acceptor.has_value() && state->acceptor->is_open();
}

} // namespace net
