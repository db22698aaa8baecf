#pragma once

#include "net/Connection.h"
#include "net/EventLoop.h"

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <thread>

/** The thread-safe send handle of one WebSocket connection, kept in the connection's
    per-socket data from the open handler on.

    Producers on any thread take handle() and call send() on it for as long as they like.
    On the loop's thread a send goes out at once; from any other thread it is deferred onto
    the loop. Once the connection has closed (the per-socket data was destroyed, right after
    the close handler), every send, and every deferred send still waiting, is dropped.
*/
class SafeWebsocketDeferredSend
{
public:
    class impl : public std::enable_shared_from_this<impl>
    {
    public:
        virtual ~impl() = default;

        /** Sends one complete message; the caller's buffer may be reused on return. */
        virtual void send (std::string_view message, net::OpCode opCode) = 0;
    };

    virtual ~SafeWebsocketDeferredSend() = default;

    /** A shared reference to the handle's state; it keeps that state alive, not the connection. */
    virtual std::shared_ptr<impl> handle() = 0;
};

/** The shared state behind a send handle: the connection while it is open, its loop, and the
    loop's thread. Only the loop's thread writes the connection and the loop, and only under
    the exclusive lock; other threads read the loop under the shared lock.
*/
class ConnectionSendState final : public SafeWebsocketDeferredSend::impl
{
public:
    /** On the loop's thread, in the open handler. */
    explicit ConnectionSendState (net::Connection& connection);

    void send (std::string_view message, net::OpCode opCode) override;

    /** On the loop's thread, when the connection's per-socket data is destroyed. */
    void detach();

private:
    void sendOnLoop (std::string_view message, net::OpCode opCode);

    /** The task that sends a copy of the message on the loop. */
    template <net::OpCode opCode>
    net::EventLoop::Task makeSendTask (std::string_view message);

    std::shared_mutex mutex;
    net::Connection* socket;
    net::EventLoop* loop;
    const std::thread::id loopThread;
};

/** The send handle of a connection of socket type WS (a net::WebSocket of one server). */
template <typename WS>
class SafeWebsocketDeferredSendT final : public SafeWebsocketDeferredSend
{
public:
    /** On the loop's thread, in the open handler. */
    explicit SafeWebsocketDeferredSendT (WS* socket)
        : state (std::make_shared<ConnectionSendState> (*socket))
    {
    }

    /** On the loop's thread, when the connection's per-socket data is destroyed: from then on
        every send through any copy of the handle is dropped.
    */
    ~SafeWebsocketDeferredSendT() override { state->detach(); }

    std::shared_ptr<impl> handle() override { return state; }

private:
    std::shared_ptr<ConnectionSendState> state;
};
