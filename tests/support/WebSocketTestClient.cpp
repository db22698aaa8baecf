/*
 * Wraps a Beast WebSocket stream and an io_context that is pumped only on the caller's thread, so
 * every connect, handshake, write, read and close is started asynchronously and then driven by
 * runUntil until its handler fires or a deadline passes. runStep handles one-shot operations.
 * Reads go through awaitRead and takeReadResult instead, which leave a read pending across
 * time-outs so that isSilentFor and a later read share one read and lose no message. The
 * constructor must finish the TCP connect before it sets the header decorator and performs the
 * handshake on the same stream.
 */
#include "support/WebSocketTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace support
{

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Holds the options, the context, the stream and the read state; the public class forwards to it.
struct WebSocketTestClient::Impl
{
    explicit Impl (Options o) : options (std::move (o)) {}

    /** Runs the context until done() holds or the time runs out; false on time-out. */
    template <typename Done>
    bool runUntil (std::chrono::milliseconds timeout, Done&& done)
    {
        // One deadline for the whole wait; each turn gets only the time that is left.
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! done())
        {
            const auto now = std::chrono::steady_clock::now();

            if (now >= deadline)
                return false;

            // An io_context stops when it runs out of work and then runs nothing until restarted,
            // which would make every later wait spin to its time-out.
            if (context.stopped())
                context.restart();

            // Runs at most one handler, so done() is checked after each completion; for example, a
            // handler firing 30 ms into a 5000 ms wait ends the loop then.
            context.run_one_for (deadline - now);
        }

        return true;
    }

    /** Runs one asynchronous step to its end; on time-out the socket is closed and the
        client is finished.
    */
    template <typename Start>
    beast::error_code runStep (std::chrono::milliseconds timeout, const char* what, Start&& start)
    {
        std::optional<beast::error_code> result;
        // The handler keeps only the error code; any byte count is dropped.
        start ([&result] (beast::error_code ec, auto&&...) { result = ec; });

        if (! runUntil (timeout, [&] { return result.has_value(); }))
        {
            // Closing the socket cancels the pending operation, so its handler fires with an
            // error.
            beast::get_lowest_layer (ws).close();
            // The cancelled handler writes to the local result, so it is given up to a second to
            // run before this frame is left by the throw.
            runUntil (std::chrono::seconds (1), [&] { return result.has_value(); });
            throw std::runtime_error (std::string ("WebSocket client: timed out waiting to ") + what);
        }

        return *result;
    }

    /** Waits for the next message or the close. A read that runs out of time stays pending,
        so the next wait picks up where this one stopped. Returns false on time-out.
    */
    bool awaitRead (std::chrono::milliseconds timeout)
    {
        // Beast allows one pending read per stream, so a read left over from an earlier time-out
        // is awaited rather than started again.
        if (! isReading)
        {
            isReading = true;
            readResult.reset();
            // Emptied before each new read so the buffer holds exactly one message.
            buffer.clear();
            ws.async_read (buffer, [this] (beast::error_code ec, std::size_t) { readResult = ec; });
        }

        return runUntil (timeout, [this] { return readResult.has_value(); });
    }

    // Precondition: awaitRead has just returned true; readResult is empty otherwise. Clearing
    // isReading lets the next awaitRead start a fresh read.
    beast::error_code takeReadResult()
    {
        isReading = false;
        return *readResult;
    }

    Message readMessage (std::chrono::milliseconds timeout)
    {
        if (! awaitRead (timeout))
            throw std::runtime_error ("WebSocket client: timed out waiting to read");

        const auto ec = takeReadResult();

        // The server sent a close frame.
        if (ec == websocket::error::closed)
            throw std::runtime_error ("WebSocket client: the server closed the connection");

        if (ec)
            throw std::runtime_error ("WebSocket client: read failed: " + ec.message());

        // got_text reports whether the message just read was a text message.
        return { ws.got_text(), beast::buffers_to_string (buffer.cdata()) };
    }

    void write (std::string_view bytes, bool isText)
    {
        // Sets the frame type for the message written next.
        ws.text (isText);
        // bytes is captured by reference; runStep returns or throws only after the write's handler
        // has run or been cancelled.
        const auto ec = runStep (options.timeout, "write", [&] (auto handler)
        {
            ws.async_write (asio::buffer (bytes.data(), bytes.size()), handler);
        });

        if (ec)
            throw std::runtime_error ("WebSocket client: write failed: " + ec.message());
    }

    Options options;
    asio::io_context context;
    websocket::stream<beast::tcp_stream> ws { context };
    beast::flat_buffer buffer;
    bool isReading = false;
    std::optional<beast::error_code> readResult;
    websocket::response_type handshakeResponse;
};

WebSocketTestClient::WebSocketTestClient (int port)
    : WebSocketTestClient (port, Options {})
{
}

WebSocketTestClient::WebSocketTestClient (int port, Options options)
    : impl (std::make_unique<Impl> (std::move (options)))
{
    auto& ws = impl->ws;
    // Always the IPv4 loopback address.
    const tcp::endpoint server (asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port));

    auto ec = impl->runStep (impl->options.timeout, "connect", [&] (auto handler)
    {
        beast::get_lowest_layer (ws).async_connect (server, handler);
    });

    if (ec)
        throw std::runtime_error ("WebSocket client: connect failed: " + ec.message());

    const auto& opts = impl->options;
    // The decorator keeps a reference to the options inside Impl, which lives as long as the
    // stream that calls it.
    ws.set_option (websocket::stream_base::decorator ([&opts] (websocket::request_type& request)
    {
        if (! opts.origin.empty())
            request.set (beast::http::field::origin, opts.origin);

        if (! opts.subprotocol.empty())
            request.set (beast::http::field::sec_websocket_protocol, opts.subprotocol);
    }));
    // Zero lifts Beast's message-size limit, so large messages are read whole.
    ws.read_message_max (0);

    ec = impl->runStep (impl->options.timeout, "complete the handshake", [&] (auto handler)
    {
        // handshakeResponse is filled even when the server refuses, so its status can go into the
        // error.
        ws.async_handshake (impl->handshakeResponse, "127.0.0.1:" + std::to_string (port), impl->options.target, handler);
    });

    // For example, a server answering 403 gives "handshake refused (HTTP status 403): …".
    if (ec)
        throw std::runtime_error ("WebSocket client: handshake refused (HTTP status "
                                  + std::to_string (impl->handshakeResponse.result_int()) + "): " + ec.message());
}

WebSocketTestClient::~WebSocketTestClient()
{
    beast::error_code ignored;
    // Drops the connection without a close frame; the error is ignored so the destructor cannot
    // throw.
    beast::get_lowest_layer (impl->ws).socket().close (ignored);
}

void WebSocketTestClient::sendText (std::string_view text)
{
    impl->write (text, true);
}

void WebSocketTestClient::sendBinary (std::string_view bytes)
{
    impl->write (bytes, false);
}

WebSocketTestClient::Message WebSocketTestClient::read()
{
    return impl->readMessage (impl->options.timeout);
}

WebSocketTestClient::Message WebSocketTestClient::read (std::chrono::milliseconds timeout)
{
    return impl->readMessage (timeout);
}

std::string WebSocketTestClient::readText()
{
    auto message = read();

    if (! message.isText)
        throw std::runtime_error ("WebSocket client: expected a text message, got a binary one");

    return message.data;
}

WebSocketTestClient::Close WebSocketTestClient::waitForClose (std::chrono::milliseconds timeout,
                                                              std::vector<Message>* messagesBefore)
{
    // One deadline covers every message read before the close; with 5000 ms and a message after
    // 1200 ms, about 3800 ms remain for the next wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        // Gives up at once when the remaining time has rounded down to zero.
        if (left.count() <= 0 || ! impl->awaitRead (left))
            throw std::runtime_error ("WebSocket client: timed out waiting for the close");

        const auto ec = impl->takeReadResult();

        if (ec == websocket::error::closed)
        {
            const auto& reason = impl->ws.reason();
            return { true, reason.code, std::string (reason.reason.data(), reason.reason.size()) };
        }

        // Any other failure, such as a reset, ended the connection without a close frame; its text
        // is returned.
        if (ec)
            return { false, 0, ec.message() };

        // Without a vector, messages before the close are read and dropped.
        if (messagesBefore != nullptr)
            messagesBefore->push_back ({ impl->ws.got_text(), beast::buffers_to_string (impl->buffer.cdata()) });
    }
}

bool WebSocketTestClient::isSilentFor (std::chrono::milliseconds duration)
{
    // A read that times out stays pending, so whatever arrives later becomes the next read's
    // result.
    return ! impl->awaitRead (duration);
}

void WebSocketTestClient::close()
{
    const auto ec = impl->runStep (impl->options.timeout, "close", [this] (auto handler)
    {
        // async_close sends the close frame and then reads until the server's own close frame.
        impl->ws.async_close (websocket::close_code::normal, handler);
    });

    // closed means the connection is already finished, which is what close wants.
    if (ec && ec != websocket::error::closed)
        throw std::runtime_error ("WebSocket client: close failed: " + ec.message());
}

std::string WebSocketTestClient::getAcceptedSubprotocol() const
{
    const auto found = impl->handshakeResponse.find (beast::http::field::sec_websocket_protocol);
    return found == impl->handshakeResponse.end() ? std::string() : std::string (found->value());
}

int WebSocketTestClient::getLocalPort() const
{
    beast::error_code ec;
    const auto endpoint = beast::get_lowest_layer (impl->ws).socket().local_endpoint (ec);
    // 0 when the socket has no local endpoint, as once it is closed.
    return ec ? 0 : endpoint.port();
}

} // namespace support
