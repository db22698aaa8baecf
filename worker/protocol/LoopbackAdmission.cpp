#include "worker/protocol/LoopbackAdmission.h"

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
    if (peer.address != "127.0.0.1")
        return false;

    const auto owner = ownerUidOfLoopbackPort (peer.port, serverPort);
    // A port whose owner cannot be found is refused.
    return owner.has_value() && *owner == peerOwner->getCurrentUid();
}
