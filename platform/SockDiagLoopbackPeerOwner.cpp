#include "platform/LoopbackPeerOwner.h"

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

/** Owns one descriptor. */
class FileDescriptor
{
public:
    explicit FileDescriptor (int fd) : descriptor (fd) {}
    ~FileDescriptor() { if (descriptor >= 0) ::close (descriptor); }

    FileDescriptor (const FileDescriptor&) = delete;
    FileDescriptor& operator= (const FileDescriptor&) = delete;

    int get() const noexcept { return descriptor; }
    bool isValid() const noexcept { return descriptor >= 0; }

private:
    int descriptor;
};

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
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons (static_cast<std::uint16_t> (clientPort));
    request.id.idiag_dport = htons (static_cast<std::uint16_t> (serverPort));
    request.id.idiag_src[0] = htonl (INADDR_LOOPBACK);
    request.id.idiag_dst[0] = htonl (INADDR_LOOPBACK);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return message;
}

std::optional<std::uint32_t> readOwnerFromReply (const char* reply, ssize_t length, int clientPort, int serverPort)
{
    for (auto* header = reinterpret_cast<const nlmsghdr*> (reply);
         NLMSG_OK (header, static_cast<unsigned int> (length));
         header = NLMSG_NEXT (header, length))
    {
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY)
            return std::nullopt;  // NLMSG_ERROR (no such socket) or NLMSG_DONE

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

class SockDiagLoopbackPeerOwner final : public LoopbackPeerOwner
{
public:
    std::optional<std::uint32_t> findOwnerUid (int clientPort, int serverPort) override
    {
        if (clientPort <= 0 || clientPort > 65535 || serverPort <= 0 || serverPort > 65535)
            return std::nullopt;

        const FileDescriptor netlink { ::socket (AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) };

        if (! netlink.isValid())
            return std::nullopt;

        // The kernel answers before sendto returns; the time-out only guards against a
        // kernel that never does.
        const timeval timeout { 1, 0 };
        ::setsockopt (netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

        sockaddr_nl kernel {};
        kernel.nl_family = AF_NETLINK;
        const auto request = makeExactLookup (clientPort, serverPort);

        if (::sendto (netlink.get(), &request, sizeof (request), 0, reinterpret_cast<const sockaddr*> (&kernel), sizeof (kernel)) < 0)
            return std::nullopt;

        alignas (nlmsghdr) char reply[8192];
        const auto length = ::recv (netlink.get(), reply, sizeof (reply), 0);

        if (length <= 0)
            return std::nullopt;

        return readOwnerFromReply (reply, length, clientPort, serverPort);
    }

    std::uint32_t getCurrentUid() override
    {
        return ::getuid();
    }
};

} // namespace

std::unique_ptr<LoopbackPeerOwner> makeLoopbackPeerOwner()
{
    return std::make_unique<SockDiagLoopbackPeerOwner>();
}

} // namespace platform
