/*
 * Forwards each Connection call to its WebSocketSession. Without a session, send and isOpen give
 * false, the port and buffered amount give 0, end and close do nothing, and the remote endpoint
 * throws.
 */
#include "net/Connection.h"

#include "net/WebSocketSession.h"

namespace net
{

Connection::~Connection() = default;

bool Connection::send (std::string_view message, OpCode opCode)
{
    return session != nullptr && session->send (message, opCode);
}

void Connection::end()
{
    if (session != nullptr)
        session->end();
}

void Connection::close()
{
    if (session != nullptr)
        session->close();
}

Endpoint Connection::getRemoteEndpoint() const
{
    // Uses the documented getpeername text, so a missing session looks to callers like an
    // unreadable peer address.
    if (session == nullptr)
        throw std::runtime_error ("getpeername failed");

    return session->getRemoteEndpoint();
}

int Connection::getLocalPort() const
{
    return session != nullptr ? session->getLocalPort() : 0;
}

std::size_t Connection::getBufferedAmount() const
{
    return session != nullptr ? session->getBufferedAmount() : 0;
}

bool Connection::isOpen() const
{
    return session != nullptr && session->isOpen();
}

EventLoop& Connection::getLoop() const
{
    return session->getLoop();
}

} // namespace net
