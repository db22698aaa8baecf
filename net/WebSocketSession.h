#pragma once

// One upgraded connection; included only by the server's .cpp files.

#include "net/HandlerMemory.h"
#include "net/SendQueue.h"
#include "net/ServerState.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <memory>

namespace net
{

/** Completes the handshake of an accepted upgrade and then carries one connection: a read
    loop that delivers messages, a send queue with one write in flight, an idle watch, and the
    close. Lives through shared_from_this() bound into each of its handlers.

    Once warmed up, a message read and a message written touch neither the heap nor a timer:
    the reads, the writes and the idle watch each reuse memory of their own for their
    operations, and the idle watch only notes the time of what arrives. Its timer wakes when
    the connection could first have gone quiet for long enough, sees what arrived meanwhile,
    and waits again from there: a ping once nothing has arrived for half the idle time-out,
    the close once nothing has for all of it.
*/
class WebSocketSession final : public std::enable_shared_from_this<WebSocketSession>,
                               private PendingSocket
{
public:
    using Request = boost::beast::http::request<boost::beast::http::empty_body>;

    WebSocketSession (boost::beast::tcp_stream&& stream, std::shared_ptr<ServerCore::State> state);
    ~WebSocketSession() override;

    void start (const Request& request, const std::string& subprotocol);

    bool send (std::string_view message, OpCode opCode);
    void end();
    void close();

    Endpoint getRemoteEndpoint() const;
    int getLocalPort() const;
    std::size_t getBufferedAmount() const { return sendQueue.getBufferedBytes(); }
    bool isOpen() const { return phase == Phase::open; }
    EventLoop& getLoop() const { return state->loop; }

private:
    enum class Phase
    {
        handshake,  // the 101 answer is being written
        open,       // messages flow
        closing,    // ended by us: queued messages, then our close frame, then the peer's
        closed      // the close handler has run, or the handshake failed
    };

    using Clock = std::chrono::steady_clock;

    void abandon() override;
    void onAccept (boost::beast::error_code ec);
    void doRead();
    void onRead (boost::beast::error_code ec, std::size_t bytes);
    void writeNext();
    void onWrite (boost::beast::error_code ec, std::size_t bytes);
    void onCloseWritten (boost::beast::error_code ec);
    void onCloseGraceOver (boost::beast::error_code ec);
    void noteReceived() noexcept;
    void watchIdleUntil (Clock::time_point time);
    void onIdleWatch (boost::beast::error_code ec);
    void sendPing();

    /** The handler, with its operations' memory taken from the given block of this session. */
    template <typename Handler>
    auto withMemory (HandlerMemory& memory, Handler&& handler);

    void runCloseHandler (int code, std::string_view reason);
    void closeSocket();

    std::shared_ptr<ServerCore::State> state;
    boost::beast::websocket::stream<boost::beast::tcp_stream, false> ws;
    std::unique_ptr<Connection> connection;
    boost::beast::flat_buffer readBuffer;
    SendQueue sendQueue;
    SendQueue::Message messageBeingWritten;
    Phase phase = Phase::handshake;
    bool isWriting = false;
    bool closeFrameRequested = false;
    bool closeFrameStarted = false;
    boost::asio::steady_timer closeGraceTimer;

    HandlerMemory readMemory;
    HandlerMemory writeMemory;
    HandlerMemory idleWatchMemory;
    boost::asio::steady_timer idleWatchTimer;
    Clock::time_point lastReceived;
    bool pingedSinceLastReceived = false;
    bool isPinging = false;
};

} // namespace net
