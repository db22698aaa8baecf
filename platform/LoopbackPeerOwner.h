#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace platform
{

/** Tells which user owns the client end of a TCP connection made over the loopback
    interface, so that a server can admit only clients of its own user, and which user holds
    a loopback port that a server could not bind.

    The client's socket is identified by the connection's full 4-tuple (127.0.0.1 at the
    client's port, connected to 127.0.0.1 at the server's port), never by the port alone:
    another socket that merely shares the client's port must not vouch for it.

    Called on a server's loop thread; an implementation holds no state between calls.
*/
class LoopbackPeerOwner
{
public:
    virtual ~LoopbackPeerOwner() = default;

    /** The user id of the client socket of the loopback connection between the two ports;
        nothing when no such socket can be found or read.
    */
    virtual std::optional<std::uint32_t> findOwnerUid (int clientPort, int serverPort) = 0;

    /** The user id of a socket listening on the port where a client of 127.0.0.1 would reach
        it (bound to 127.0.0.1 or to every address); nothing when none is found.
    */
    virtual std::optional<std::uint32_t> findListenerOwnerUid (int port) = 0;

    /** The real user id of this process. */
    virtual std::uint32_t getCurrentUid() = 0;
};

/** The system's implementation (Linux: a NETLINK_SOCK_DIAG query for the exact socket). */
std::unique_ptr<LoopbackPeerOwner> makeLoopbackPeerOwner();

} // namespace platform
