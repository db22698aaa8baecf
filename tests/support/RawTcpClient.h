#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace support
{

/** A plain TCP client on 127.0.0.1 for tests that look at the exact bytes a server writes,
    or at the fact that it writes none. Every wait is bounded.
*/
class RawTcpClient
{
public:
    /** Connects; throws std::runtime_error when the connection fails. */
    explicit RawTcpClient (int port);
    ~RawTcpClient();

    RawTcpClient (const RawTcpClient&) = delete;
    RawTcpClient& operator= (const RawTcpClient&) = delete;

    void send (std::string_view bytes);

    /** Reads until the server closes the connection or the time runs out. */
    struct Received
    {
        std::string bytes;
        bool closedByServer = false;  // an orderly close or a reset; false on time-out
    };

    Received readUntilClosed (std::chrono::milliseconds timeout);

    /** Reads until at least the given number of bytes arrived (or the close, or the time-out). */
    Received readAtLeast (std::size_t count, std::chrono::milliseconds timeout);

    /** Reads up to and including the first "\r\n\r\n" (the end of an HTTP answer head). */
    Received readHttpHead (std::chrono::milliseconds timeout);

    int getLocalPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** An HTTP/1.1 WebSocket upgrade request for 127.0.0.1 on any target; an empty origin or
    subprotocol leaves that header out. extraHeaderLines are added as they stand (each
    ending in "\r\n").
*/
std::string makeUpgradeRequest (std::string_view origin,
                                std::string_view subprotocol = {},
                                std::string_view target = "/",
                                std::string_view extraHeaderLines = {});

/** One masked client frame (FIN set) with the given opcode (1 text, 2 binary, 8 close). */
std::string makeClientFrame (std::uint8_t opCode, std::string_view payload);

/** One unmasked server frame (FIN set), as a server writes it. */
std::string makeServerFrame (std::uint8_t opCode, std::string_view payload);

} // namespace support
