#pragma once

// The server layer's own shared state; included only by the server's .cpp files.

#include "net/EventLoop.h"
#include "net/ServerCore.h"
#include "platform/Diagnostics.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <optional>
#include <unordered_set>

namespace net
{

/** A socket that has not yet become an open connection, so that the server can close it
    when it stops accepting.
*/
class PendingSocket
{
public:
    virtual ~PendingSocket() = default;
    virtual void abandon() = 0;
};

struct ServerCore::State
{
    State (EventLoop& l, ServerHandlers h, ServerSettings s)
        : loop (l), handlers (std::move (h)), settings (std::move (s)), acceptRetryTimer (loop.getIoContext())
    {
    }

    EventLoop& loop;
    const ServerHandlers handlers;
    const ServerSettings settings;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    boost::asio::steady_timer acceptRetryTimer;
    std::unordered_set<PendingSocket*> pendingSockets;
};

/** Runs one of the user's handlers so that no exception leaves it into the loop. */
template <typename Function>
bool callHandler (const char* handlerName, Function&& function) noexcept
{
    try
    {
        function();
        return true;
    }
    catch (const std::exception& e)
    {
        platform::logLine ("WebSocket ", handlerName, " handler failed: ", e.what());
    }
    catch (...)
    {
        platform::logLine ("WebSocket ", handlerName, " handler failed");
    }

    return false;
}

} // namespace net
