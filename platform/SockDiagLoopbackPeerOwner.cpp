#include "platform/LoopbackPeerOwner.h"

#include "platform/FileDescriptor.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace platform
{

namespace
{

// One netlink datagram: the header followed at once by the sock_diag request, so nlmsg_len of
// sizeof (message) covers both.
struct SockDiagRequest
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

SockDiagRequest makeExactLookup (int clientPort, int serverPort)
{
    SockDiagRequest message {};
    message.header.nlmsg_len = sizeof (message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;  // no NLM_F_DUMP: the kernel looks up this one socket
    message.header.nlmsg_seq = 1;

    auto& request = message.request;
    request.sdiag_family = AF_INET;
    request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit is set, so the socket matches whatever TCP state it is in.
    request.idiag_states = ~0u;
    // The tuple is seen from the client's socket: its source is the client's port, its destination
    // the server's, both in network byte order.
    request.id.idiag_sport = htons (static_cast<std::uint16_t> (clientPort));
    request.id.idiag_dport = htons (static_cast<std::uint16_t> (serverPort));
    request.id.idiag_src[0] = htonl (INADDR_LOOPBACK);
    request.id.idiag_dst[0] = htonl (INADDR_LOOPBACK);
    // With no cookie the kernel skips the cookie check and matches by addresses and ports alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

std::optional<std::uint32_t> readOwnerFromReply (const char* reply, ssize_t length, int clientPort, int serverPort)
{
    // NLMSG_NEXT lowers length by each message it passes, so NLMSG_OK stops the walk at the end of
    // the received bytes or at a truncated header.
    for (auto* header = reinterpret_cast<const nlmsghdr*> (reply);
         NLMSG_OK (header, static_cast<unsigned int> (length));
         header = NLMSG_NEXT (header, length))
    {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return std::nullopt;  // NLMSG_ERROR (no such socket) or NLMSG_DONE

        // A message too short to hold an inet_diag_msg is not read.
        if (header->nlmsg_len < NLMSG_LENGTH (sizeof (inet_diag_msg)))
            return std::nullopt;

        const auto* found = static_cast<const inet_diag_msg*> (NLMSG_DATA (header));

        // The addresses are compared by the kernel's lookup, and are in IPv6 form when the
        // client's socket is an IPv6 one that reached 127.0.0.1 through a mapped address.
        if (ntohs (found->id.idiag_sport) == clientPort && ntohs (found->id.idiag_dport) == serverPort)
            return found->idiag_uid;
    }

    return std::nullopt;
}

SockDiagRequest makeListenerDump (std::uint8_t family)
{
    SockDiagRequest message {};
    message.header.nlmsg_len = sizeof (message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << 10;  // TCP_LISTEN
    return message;
}

/** True for the local addresses through which a client of 127.0.0.1 reaches a listener:
    127.0.0.1 or every address, also in their IPv4-mapped IPv6 forms. */
bool servesLoopback (const inet_diag_msg& socket)
{
    const auto* words = socket.id.idiag_src;

    if (socket.idiag_family == AF_INET)
        return words[0] == htonl (INADDR_LOOPBACK) || words[0] == htonl (INADDR_ANY);

    const bool v4Mapped = words[0] == 0 && words[1] == 0 && words[2] == htonl (0xffff);
    const bool any = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0;
    return any || (v4Mapped && (words[3] == htonl (INADDR_LOOPBACK) || words[3] == htonl (INADDR_ANY)));
}

/** Reads one dump's replies to the end; the owner of the first matching listener. */
std::optional<std::uint32_t> readListenerOwner (int netlink, int port)
{
    std::optional<std::uint32_t> owner;
    // A dump can span many datagrams; each recv takes one, and the loop runs until NLMSG_DONE, an
    // error message, or a failed recv.
    alignas (nlmsghdr) char reply[16384];

    for (;;)
    {
        auto length = ::recv (netlink, reply, sizeof (reply), 0);

        // Zero or negative covers a closed socket, an error and the one-second time-out; whatever
        // was found so far is returned.
        if (length <= 0)
            return owner;

        for (auto* header = reinterpret_cast<const nlmsghdr*> (reply);
             NLMSG_OK (header, static_cast<unsigned int> (length));
             header = NLMSG_NEXT (header, length))
        {
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
                return owner;  // NLMSG_DONE or NLMSG_ERROR

            // A short message is skipped rather than ending the dump, so later entries are still
            // examined.
            if (header->nlmsg_len < NLMSG_LENGTH (sizeof (inet_diag_msg)))
                continue;

            const auto* found = static_cast<const inet_diag_msg*> (NLMSG_DATA (header));

            // Only the first match is kept; the loop still reads on until the dump ends.
            if (! owner.has_value() && ntohs (found->id.idiag_sport) == port && servesLoopback (*found))
                owner = found->idiag_uid;
        }
    }
}

/** A netlink socket for sock_diag queries, with a receive time-out that only guards against
    a kernel that never answers. */
int openSockDiag()
{
    const int netlink = ::socket (AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);

    if (netlink >= 0)
    {
        // One second: recv then fails instead of holding the server's loop thread when no answer
        // comes.
        const timeval timeout { 1, 0 };
        ::setsockopt (netlink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
    }

    return netlink;
}

bool sendToKernel (int netlink, const SockDiagRequest& request)
{
    // A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel.
    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    return ::sendto (netlink, &request, sizeof (request), 0, reinterpret_cast<const sockaddr*> (&kernel), sizeof (kernel)) >= 0;
}

class SockDiagLoopbackPeerOwner final : public LoopbackPeerOwner
{
public:
    std::optional<std::uint32_t> findListenerOwnerUid (int port) override
    {
        // A port outside 1 to 65535 cannot fit the 16-bit port field, so no socket is opened for
        // it.
        if (port <= 0 || port > 65535)
            return std::nullopt;

        // Each family is queried over its own netlink socket; a match among IPv4 listeners returns
        // before IPv6 is dumped.
        for (const std::uint8_t family : { std::uint8_t (AF_INET), std::uint8_t (AF_INET6) })
        {
            const FileDescriptor netlink { openSockDiag() };

            // A socket or send failure ends the whole search, so IPv6 is not tried after an IPv4
            // failure.
            if (! netlink.isValid() || ! sendToKernel (netlink.get(), makeListenerDump (family)))
                return std::nullopt;

            if (const auto owner = readListenerOwner (netlink.get(), port))
                return owner;
        }

        return std::nullopt;
    }

    std::optional<std::uint32_t> findOwnerUid (int clientPort, int serverPort) override
    {
        if (clientPort <= 0 || clientPort > 65535 || serverPort <= 0 || serverPort > 65535)
            return std::nullopt;

        const FileDescriptor netlink { openSockDiag() };

        if (! netlink.isValid() || ! sendToKernel (netlink.get(), makeExactLookup (clientPort, serverPort)))
            return std::nullopt;

        // An exact lookup without NLM_F_DUMP gets one reply datagram: the socket's inet_diag_msg
        // or an NLMSG_ERROR.
        alignas (nlmsghdr) char reply[8192];
        const auto length = ::recv (netlink.get(), reply, sizeof (reply), 0);

        if (length <= 0)
            return std::nullopt;

        return readOwnerFromReply (reply, length, clientPort, serverPort);
    }

    std::uint32_t getCurrentUid() override
    {
        // The real user id, as the interface asks, not the effective one.
        return ::getuid();
    }
};

} // namespace

std::unique_ptr<LoopbackPeerOwner> makeLoopbackPeerOwner()
{
    return std::make_unique<SockDiagLoopbackPeerOwner>();
}

} // namespace platform
