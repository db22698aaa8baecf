#pragma once

#include "net/EventLoop.h"
#include "net/WebSocketServer.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

namespace support
{

/** Runs a net::WebSocketServer<UserData> with the given handlers on a loop thread of its
    own, listening on a free port of 127.0.0.1, for tests of the server layer and of what is
    built on it. The handlers run on that thread.

    stop() (also run by the destructor) closes the listener, every socket not yet upgraded
    and every open connection (without a close frame), and waits for the loop to end.
*/
template <typename UserData>
class ServerThread
{
public:
    using Server = net::WebSocketServer<UserData>;
    using Socket = typename Server::Socket;

    explicit ServerThread (typename Server::Handlers handlers,
                           net::ServerSettings settings = {},
                           std::unique_ptr<net::DeferQueue> deferQueue = nullptr)
    {
        trackOpenSockets (handlers);
        std::promise<int> listening;
        auto listeningPort = listening.get_future();
        loopEnded = ended.get_future();

        thread = std::thread ([this, handlers = std::move (handlers), settings = std::move (settings),
                               queue = std::move (deferQueue), listening = std::move (listening)]() mutable
        {
            loop = std::make_unique<net::EventLoop> (std::move (queue));
            server = std::make_unique<Server> (*loop, std::move (handlers), std::move (settings));
            listening.set_value (server->listen (0, 0).value_or (0));
            loop->run();
            ended.set_value();
        });

        port = listeningPort.get();

        if (port == 0)
            throw std::runtime_error ("test server: could not listen");
    }

    ~ServerThread()
    {
        stop();

        if (thread.joinable())
            thread.join();
    }

    int getPort() const { return port; }
    net::EventLoop& getLoop() { return *loop; }
    Server& getServer() { return *server; }

    /** Runs the function on the loop's thread and waits for it; false when it did not run
        within the time (the loop has ended or is blocked).
    */
    bool runOnLoop (std::function<void()> function, std::chrono::milliseconds timeout = std::chrono::seconds (5))
    {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        loop->defer ([function = std::move (function), done]
        {
            function();
            done->set_value();
        });
        return finished.wait_for (timeout) == std::future_status::ready;
    }

    /** True once the loop has returned (every socket is gone). */
    bool waitForLoopEnd (std::chrono::milliseconds timeout)
    {
        return loopEnded.wait_for (timeout) == std::future_status::ready;
    }

    /** Closes everything and waits for the loop to end; false when it did not end in time. */
    bool stop (std::chrono::milliseconds timeout = std::chrono::seconds (5))
    {
        if (waitForLoopEnd (std::chrono::milliseconds (0)))
            return true;

        runOnLoop ([this]
        {
            server->stopAccepting();
            const auto sockets = openSockets;

            for (auto* socket : sockets)
                socket->close();
        }, timeout);

        return waitForLoopEnd (timeout);
    }

private:
    void trackOpenSockets (typename Server::Handlers& handlers)
    {
        handlers.open = [this, open = std::move (handlers.open)] (Socket* socket)
        {
            openSockets.insert (socket);

            if (open)
                open (socket);
        };

        handlers.close = [this, close = std::move (handlers.close)] (Socket* socket, int code, std::string_view reason)
        {
            openSockets.erase (socket);

            if (close)
                close (socket, code, reason);
        };
    }

    std::unique_ptr<net::EventLoop> loop;
    std::unique_ptr<Server> server;
    std::set<Socket*> openSockets;
    std::promise<void> ended;
    std::future<void> loopEnded;
    std::thread thread;
    int port = 0;
};

} // namespace support
