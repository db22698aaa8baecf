/*
 * Decides whether a connection is admitted and warns about ports held by other users, asking the
 * owned platform lookup for socket owners' user ids and comparing each with the uid of this
 * process.
 */
#include "protocol/LoopbackAdmission.h"

#include "platform/Diagnostics.h"

#include <sstream>

LoopbackAdmission::LoopbackAdmission (std::unique_ptr<platform::LoopbackPeerOwner> owner)
    : peerOwner (std::move (owner))
{
}

std::optional<std::uint32_t> LoopbackAdmission::ownerUidOfLoopbackPort (int port, int serverPort)
{
    return peerOwner->findOwnerUid (port, serverPort);
}

bool LoopbackAdmission::admits (const net::Endpoint& peer, int serverPort)
{
    // The text must match exactly, so other loopback spellings such as "::1" are refused before
    // any lookup.
    if (peer.address != "127.0.0.1")
        return false;

    const auto owner = ownerUidOfLoopbackPort (peer.port, serverPort);
    // A socket whose owner cannot be found is refused.
    return owner.has_value() && *owner == peerOwner->getCurrentUid();
}

void LoopbackAdmission::warnAboutPortsOfOtherUsers (int firstPort, int lastPort)
{
    const auto ourUid = peerOwner->getCurrentUid();
    std::ostringstream warnings;

    for (int port = firstPort; port <= lastPort; ++port)
    {
        if (const auto owner = peerOwner->findListenerOwnerUid (port); owner.has_value() && *owner != ourUid)
        {
            // Separators go only between warnings, so every line leaves in the single log call
            // below.
            if (warnings.tellp() > 0)
                warnings << "\n";

            warnings << "WARNING: port " << port << " is held by a process of another user (uid " << *owner
                     << "); a page that connects to it talks to that process";
        }
    }

    if (warnings.tellp() > 0)
        platform::logLine (warnings.str());
}
