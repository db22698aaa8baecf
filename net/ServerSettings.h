#pragma once

#include <chrono>
#include <cstddef>

namespace net
{

/** Limits and time-outs of a WebSocket server. The defaults are the values that both of the
    program's servers use.
*/
struct ServerSettings
{
    /** Largest message accepted; a larger one ends the connection. */
    std::size_t maxPayloadLength = 104857600;

    /** Once this many bytes wait to be written to a connection, further sends are dropped. */
    std::size_t maxBackpressure = 104857600;

    /** Largest HTTP request head (start line and fields); a larger one closes the socket. */
    std::size_t maxHeaderSize = readMaxHeaderSize();

    /** Sockets that are not yet open connections (their request head still being read, or
        their handshake written). A socket accepted beyond this is closed at once, so idle
        sockets cannot fill the process's descriptor table.
    */
    std::size_t maxPendingSockets = 64;

    /** A connection that receives nothing for this long is closed; a ping goes out halfway. */
    std::chrono::milliseconds idleTimeout { 16000 };

    /** Time for a new socket to deliver its complete request head. */
    std::chrono::milliseconds requestTimeout { 10000 };

    /** Time for writing the upgrade answer, for the messages queued before our close frame
        to leave (a peer that stopped reading has what is left dropped), and for the peer to
        answer our close frame before the socket is closed anyway; short, so that a server
        stops promptly.
    */
    std::chrono::milliseconds closeTimeout { 1000 };

    /** The header limit from the environment variable "UWS_HTTP_MAX_HEADERS_SIZE", or 4096
        when it is unset or not a positive number.
    */
    static std::size_t readMaxHeaderSize();
};

} // namespace net
