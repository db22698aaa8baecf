/*
 * A loopback TCP client for tests, built on Boost.Asio, whose waits are all bounded. Each read
 * starts one async_read_some and runs the io_context only until a deadline. The public read
 * methods differ only in the stop condition they hand to Impl::readUntil. readHttpHead asks for
 * one byte at a time, so bytes after the head stay in the socket. The free functions build a
 * WebSocket upgrade request and single frames: makeFrameHeader picks the 7-bit, 16-bit or 64-bit
 * length form, client frames are masked with a fixed key, and server frames are not masked.
 */
#include "support/RawTcpClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace support
{

namespace asio = boost::asio;
using asio::ip::tcp;

struct RawTcpClient::Impl
{
    // done is tested before every read, so a condition that already holds reads nothing. The loop
    // ends on done, on any socket error, or at the deadline. chunkSize is capped to the 4096-byte
    // buffer.
    template <typename Done>
    void readUntil (Received& received, std::chrono::milliseconds timeout, Done&& done, std::size_t chunkSize = 4096)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[4096];
        chunkSize = std::min (chunkSize, sizeof (chunk));

        while (! done (received.bytes))
        {
            std::optional<boost::system::error_code> result;
            std::size_t bytesRead = 0;
            // The handler writes to locals by reference, so it must have run before this iteration
            // ends; the cancel-and-drain path below makes sure it does.
            socket.async_read_some (asio::buffer (chunk, chunkSize), [&] (boost::system::error_code ec, std::size_t n)
            {
                result = ec;
                bytesRead = n;
            });

            // restart is needed because a previous run that ran out of work leaves the context
            // stopped, and run_until would then return at once.
            context.restart();
            context.run_until (deadline);

            if (! result.has_value())
            {
                // Cancelling and then running to completion makes the handler fire, with an abort
                // or an earlier result, before chunk and result go out of scope.
                socket.cancel();
                context.restart();
                context.run();

                // Time-out; a read that completed before the cancel keeps its bytes.
                if (result.has_value() && ! *result)
                    received.bytes.append (chunk, bytesRead);

                return;
            }

            received.bytes.append (chunk, bytesRead);

            // End of stream and reset both arrive as errors here, so either one counts as closed
            // by the server. Any bytes from the same read were appended first.
            if (*result)
            {
                received.closedByServer = true;
                return;
            }
        }
    }

    asio::io_context context;
    tcp::socket socket { context };
};

RawTcpClient::RawTcpClient (int port)
    : impl (std::make_unique<Impl>())
{
    boost::system::error_code ec;
    // Only IPv4 loopback is used. The port is cast to unsigned short, so a value outside 0 to
    // 65535 wraps.
    impl->socket.connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port) }, ec);

    if (ec)
        throw std::runtime_error ("raw client: connect to port " + std::to_string (port) + " failed: " + ec.message());
}

RawTcpClient::~RawTcpClient() = default;

void RawTcpClient::send (std::string_view bytes)
{
    boost::system::error_code ec;
    asio::write (impl->socket, asio::buffer (bytes.data(), bytes.size()), ec);

    if (ec)
        throw std::runtime_error ("raw client: write failed: " + ec.message());
}

RawTcpClient::Received RawTcpClient::readUntilClosed (std::chrono::milliseconds timeout)
{
    Received received;
    // The condition is never true, so only a close or the deadline ends the read; closedByServer
    // tells which of the two it was.
    impl->readUntil (received, timeout, [] (const std::string&) { return false; });
    return received;
}

RawTcpClient::Received RawTcpClient::readAtLeast (std::size_t count, std::chrono::milliseconds timeout)
{
    Received received;
    impl->readUntil (received, timeout, [count] (const std::string& bytes) { return bytes.size() >= count; });
    return received;
}

RawTcpClient::Received RawTcpClient::readHttpHead (std::chrono::milliseconds timeout)
{
    // Byte by byte, so that nothing after the head is taken from the socket.
    Received received;
    // One overall deadline is shared by all the one-byte reads, and each read gets only the time
    // that is left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (received.bytes.find ("\r\n\r\n") == std::string::npos && ! received.closedByServer)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());

        if (left.count() <= 0)
            break;

        const auto before = received.bytes.size();
        // For example, with before = 10, one byte arrives, the size becomes 11 > 10, and the read
        // stops.
        impl->readUntil (received, left, [before] (const std::string& bytes) { return bytes.size() > before; }, 1);

        // If nothing was added, the time ran out or the server closed with nothing more to send.
        if (received.bytes.size() == before)
            break;
    }

    return received;
}

int RawTcpClient::getLocalPort() const
{
    boost::system::error_code ec;
    const auto endpoint = impl->socket.local_endpoint (ec);
    // 0 when the socket has no local endpoint.
    return ec ? 0 : endpoint.port();
}

std::string makeUpgradeRequest (std::string_view origin, std::string_view subprotocol,
                                std::string_view target, std::string_view extraHeaderLines)
{
    std::string request = "GET " + std::string (target) + " HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\n"
                          "Connection: Upgrade\r\n"
                          "Upgrade: websocket\r\n"
                          "Sec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

    if (! origin.empty())
        request += "Origin: " + std::string (origin) + "\r\n";

    if (! subprotocol.empty())
        request += "Sec-WebSocket-Protocol: " + std::string (subprotocol) + "\r\n";

    request += extraHeaderLines;
    // The blank line ends the header block after any extra lines.
    request += "\r\n";
    return request;
}

namespace
{
std::string makeFrameHeader (std::uint8_t opCode, std::size_t length, bool masked)
{
    std::string header;
    header += static_cast<char> (0x80 | opCode);
    const auto maskBit = static_cast<std::uint8_t> (masked ? 0x80 : 0);

    // For example, length 300 gives 126 followed by 0x01 0x2C; 70000 gives 127 followed by eight
    // big-endian bytes.
    if (length < 126)
    {
        header += static_cast<char> (maskBit | length);
    }
    else if (length <= 0xffff)
    {
        header += static_cast<char> (maskBit | 126);
        header += static_cast<char> (length >> 8);
        header += static_cast<char> (length & 0xff);
    }
    else
    {
        header += static_cast<char> (maskBit | 127);

        for (int shift = 56; shift >= 0; shift -= 8)
            header += static_cast<char> ((length >> shift) & 0xff);
    }

    return header;
}
} // namespace

std::string makeClientFrame (std::uint8_t opCode, std::string_view payload)
{
    const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    auto frame = makeFrameHeader (opCode, payload.size(), true);
    frame.append (mask, 4);

    // Byte i is XORed with mask[i % 4]; for example, byte 5 uses mask[1]. The four mask bytes come
    // right after the header.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char> (payload[i] ^ mask[i % 4]);

    return frame;
}

std::string makeServerFrame (std::uint8_t opCode, std::string_view payload)
{
    return makeFrameHeader (opCode, payload.size(), false) + std::string (payload);
}

} // namespace support
