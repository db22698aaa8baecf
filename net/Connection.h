#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace net
{

class EventLoop;
class WebSocketSession;

enum class OpCode
{
    text,
    binary
};

struct Endpoint
{
    std::string address;  // "127.0.0.1", or the IPv6 text form
    int port = 0;         // host byte order
};

/** One upgraded WebSocket connection of a server.

    Every function must be called on the loop's thread. The object stays valid from the
    server's open handler until its close handler has returned; other threads reach a
    connection only through a send handle that defers onto the loop.
*/
class Connection
{
public:
    virtual ~Connection();

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    /** Queues one complete message; messages leave in the order they were sent. Returns
        false when the message was dropped: the connection is closing or closed, or the
        bytes waiting to be written have reached the server's back-pressure limit.
    */
    bool send (std::string_view message, OpCode opCode);

    /** Ends the connection with a close frame that carries no status code, after the
        messages already queued. The close handler runs before this returns, and no further
        message of this connection is delivered.
    */
    void end();

    /** Closes the TCP socket at once, without a close frame. The close handler runs before
        this returns, unless it has run already.
    */
    void close();

    /** The peer's address of the TCP socket. Throws std::runtime_error with
        "getpeername failed" when it cannot be read.
    */
    Endpoint getRemoteEndpoint() const;

    /** The local port of the TCP socket (the server's port), 0 when it cannot be read. */
    int getLocalPort() const;

    /** Bytes queued and not yet written. */
    std::size_t getBufferedAmount() const;

    bool isOpen() const;

    EventLoop& getLoop() const;

protected:
    Connection() = default;

private:
    friend class WebSocketSession;

    /** Destroys the per-connection data of the server's user, right after the close handler. */
    virtual void releaseUserData() {}

    WebSocketSession* session = nullptr;
};

} // namespace net
