#include "net/WebSocketSession.h"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/field.hpp>

#include <stdexcept>

namespace net
{

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

WebSocketSession::WebSocketSession (beast::tcp_stream&& stream, std::shared_ptr<ServerCore::State> serverState)
    : state (std::move (serverState)),
      ws (std::move (stream)),
      closeGraceTimer (ws.get_executor()),
      idleWatchTimer (ws.get_executor())
{
    // The WebSocket stream keeps its own time-outs; the TCP layer's must not cut it.
    beast::get_lowest_layer (ws).expires_never();
    state->pendingSockets.insert (this);
}

WebSocketSession::~WebSocketSession()
{
    state->pendingSockets.erase (this);
}

void WebSocketSession::start (const Request& request, const std::string& subprotocol)
{
    const auto& settings = state->settings;

    // The stream's own idle time-out would re-arm its timer for every message read; the idle
    // watch below does that job. The stream keeps the time-out of its handshake and its close.
    ws.set_option (websocket::stream_base::timeout { settings.closeTimeout, websocket::stream_base::none(), false });
    ws.control_callback ([this] (websocket::frame_type, beast::string_view) { noteReceived(); });
    ws.read_message_max (settings.maxPayloadLength);
    ws.auto_fragment (false);
    ws.set_option (websocket::stream_base::decorator ([subprotocol] (websocket::response_type& response)
    {
        if (! subprotocol.empty())
            response.set (beast::http::field::sec_websocket_protocol, subprotocol);
    }));

    // The request was checked as a complete upgrade before this point, so Beast only ever
    // writes its "101 Switching Protocols" here, never one of its error answers.
    ws.async_accept (request, beast::bind_front_handler (&WebSocketSession::onAccept, shared_from_this()));
}

void WebSocketSession::abandon()
{
    closeSocket();
}

void WebSocketSession::onAccept (beast::error_code ec)
{
    state->pendingSockets.erase (this);

    if (ec)
    {
        phase = Phase::closed;
        return;
    }

    connection = state->handlers.makeConnection();
    connection->session = this;
    phase = Phase::open;
    noteReceived();
    watchIdleUntil (lastReceived + state->settings.idleTimeout / 2);

    // An open handler that failed may not have got as far as admitting the connection, so
    // such a connection is ended as if it had been refused.
    if (state->handlers.onOpen && ! callHandler ("open", [this] { state->handlers.onOpen (*connection); }))
        end();

    // An open handler that refused the connection has ended it: nothing of it is delivered.
    if (phase == Phase::open)
        doRead();
}

template <typename Handler>
auto WebSocketSession::withMemory (HandlerMemory& memory, Handler&& handler)
{
    // The allocator shares the ownership of this session, so the memory outlives whatever
    // operation it was given to.
    return boost::asio::bind_allocator (HandlerAllocator<void> (std::shared_ptr<HandlerMemory> (shared_from_this(), &memory)),
                                        std::forward<Handler> (handler));
}

void WebSocketSession::doRead()
{
    ws.async_read (readBuffer, withMemory (readMemory, beast::bind_front_handler (&WebSocketSession::onRead, shared_from_this())));
}

void WebSocketSession::onRead (beast::error_code ec, std::size_t)
{
    if (ec)
    {
        if (phase != Phase::open)
            return; // our own close is under way and ends the socket

        int code = 1006;
        std::string reason;

        if (ec == websocket::error::closed)
        {
            const auto& closeReason = ws.reason();
            code = closeReason.code == websocket::close_code::none ? 1005 : closeReason.code;
            reason.assign (closeReason.reason.data(), closeReason.reason.size());
        }

        phase = Phase::closed;
        runCloseHandler (code, reason);

        if (ec != websocket::error::closed)
            closeSocket();

        return;
    }

    noteReceived();

    if (phase == Phase::open && state->handlers.onMessage)
    {
        const auto data = readBuffer.cdata();
        const std::string_view message (static_cast<const char*> (data.data()), data.size());
        const auto opCode = ws.got_text() ? OpCode::text : OpCode::binary;
        callHandler ("message", [&] { state->handlers.onMessage (*connection, message, opCode); });
    }

    readBuffer.consume (readBuffer.size());

    // Once ended, Beast's close reads what is left itself, up to the peer's close frame.
    if (phase == Phase::open)
        doRead();
}

bool WebSocketSession::send (std::string_view message, OpCode opCode)
{
    if (phase != Phase::open || sendQueue.getBufferedBytes() >= state->settings.maxBackpressure)
        return false;

    sendQueue.push (message, opCode);
    writeNext();
    return true;
}

void WebSocketSession::end()
{
    if (phase != Phase::open)
        return;

    phase = Phase::closing;
    closeFrameRequested = true;
    runCloseHandler (0, {});

    // A peer that stopped reading would hold our close frame behind its unsent messages for
    // as long as it likes; what has not left within the grace period is dropped.
    closeGraceTimer.expires_after (state->settings.closeTimeout);
    closeGraceTimer.async_wait (beast::bind_front_handler (&WebSocketSession::onCloseGraceOver, shared_from_this()));

    writeNext();
}

void WebSocketSession::onCloseGraceOver (beast::error_code ec)
{
    // Once the close frame is on its way, Beast's own close time-out takes over.
    if (ec || phase != Phase::closing || closeFrameStarted)
        return;

    phase = Phase::closed;
    sendQueue.clear();
    closeSocket();
}

void WebSocketSession::close()
{
    if (phase == Phase::closed)
        return;

    const bool wasOpen = phase == Phase::open;
    phase = Phase::closed;

    if (wasOpen)
        runCloseHandler (1006, {});

    closeSocket();
}

void WebSocketSession::writeNext()
{
    if (isWriting || phase == Phase::closed)
        return;

    if (sendQueue.takeNext (messageBeingWritten))
    {
        isWriting = true;
        ws.text (messageBeingWritten.opCode == OpCode::text);
        ws.async_write (boost::asio::buffer (messageBeingWritten.data),
                        withMemory (writeMemory, beast::bind_front_handler (&WebSocketSession::onWrite, shared_from_this())));
        return;
    }

    if (closeFrameRequested)
    {
        closeFrameRequested = false;
        closeFrameStarted = true;
        ws.async_close (websocket::close_reason {},
                        beast::bind_front_handler (&WebSocketSession::onCloseWritten, shared_from_this()));
    }
}

void WebSocketSession::onWrite (beast::error_code ec, std::size_t)
{
    isWriting = false;
    sendQueue.writeFinished (messageBeingWritten.data.size());

    if (ec)
    {
        // The socket is lost; a pending read fails as well and runs the close handler.
        sendQueue.clear();

        if (phase == Phase::closing)
        {
            phase = Phase::closed;
            closeSocket();
        }

        return;
    }

    writeNext();
}

void WebSocketSession::onCloseWritten (beast::error_code ec)
{
    phase = Phase::closed;
    closeGraceTimer.cancel();
    if (ec)
        closeSocket();
}

void WebSocketSession::noteReceived() noexcept
{
    lastReceived = Clock::now();
    pingedSinceLastReceived = false;
}

void WebSocketSession::watchIdleUntil (Clock::time_point time)
{
    idleWatchTimer.expires_at (time);
    idleWatchTimer.async_wait (withMemory (idleWatchMemory, beast::bind_front_handler (&WebSocketSession::onIdleWatch, shared_from_this())));
}

void WebSocketSession::onIdleWatch (beast::error_code ec)
{
    if (ec || phase != Phase::open)
        return;

    const auto idleTimeout = state->settings.idleTimeout;
    const auto quiet = Clock::now() - lastReceived;

    if (quiet >= idleTimeout)
    {
        // As if the peer had vanished: the close handler hears 1006 and the socket closes.
        close();
        return;
    }

    if (quiet >= idleTimeout / 2 && ! pingedSinceLastReceived)
    {
        pingedSinceLastReceived = true;
        sendPing();
    }

    watchIdleUntil (lastReceived + (pingedSinceLastReceived ? idleTimeout : idleTimeout / 2));
}

void WebSocketSession::sendPing()
{
    // A ping still waiting behind a slow write does the job of this one.
    if (isPinging)
        return;

    isPinging = true;
    ws.async_ping ({}, [self = shared_from_this()] (beast::error_code) { self->isPinging = false; });
}

void WebSocketSession::runCloseHandler (int code, std::string_view reason)
{
    // The connection is no longer open: nothing is left to watch for idleness.
    idleWatchTimer.cancel();

    if (state->handlers.onClose)
        callHandler ("close", [&] { state->handlers.onClose (*connection, code, reason); });

    connection->releaseUserData();
}

void WebSocketSession::closeSocket()
{
    closeGraceTimer.cancel();
    idleWatchTimer.cancel();
    auto& socket = beast::get_lowest_layer (ws).socket();
    beast::error_code ignored;
    socket.shutdown (boost::asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer (ws).close();
}

Endpoint WebSocketSession::getRemoteEndpoint() const
{
    beast::error_code ec;
    const auto endpoint = beast::get_lowest_layer (ws).socket().remote_endpoint (ec);

    if (ec)
        throw std::runtime_error ("getpeername failed");

    return { endpoint.address().to_string(), endpoint.port() };
}

int WebSocketSession::getLocalPort() const
{
    beast::error_code ec;
    const auto endpoint = beast::get_lowest_layer (ws).socket().local_endpoint (ec);
    return ec ? 0 : endpoint.port();
}

} // namespace net
