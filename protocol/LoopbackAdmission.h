#pragma once

#include "net/Connection.h"
#include "platform/LoopbackPeerOwner.h"

#include <cstdint>
#include <memory>
#include <optional>

/** The open-handler check of both servers: a connection is admitted only when its peer is
    exactly "127.0.0.1" and the peer's socket belongs to the user this process runs as, so
    that only the logged-in user's browser can talk to the host or a worker.

    Used on a server's loop thread.
*/
class LoopbackAdmission
{
public:
    explicit LoopbackAdmission (std::unique_ptr<platform::LoopbackPeerOwner> owner = platform::makeLoopbackPeerOwner());

    /** The user id owning the client socket at 127.0.0.1:port that is connected to our
        serverPort; nothing when no such socket is found.
    */
    std::optional<std::uint32_t> ownerUidOfLoopbackPort (int port, int serverPort);

    /** True when the peer's address text is exactly "127.0.0.1" and its socket is owned by
        this process's user. The address is checked first, so a peer elsewhere costs no lookup.
    */
    bool admits (const net::Endpoint& peer, int serverPort);

    /** Logs one warning line for each port from firstPort to lastPort that a process of
        another user listens on: a page that connects there talks to that process. The lines
        leave as one write, since the host and its children share standard error. A server
        calls it for the ports of its range it could not bind.
    */
    void warnAboutPortsOfOtherUsers (int firstPort, int lastPort);

private:
    std::unique_ptr<platform::LoopbackPeerOwner> peerOwner;
};
