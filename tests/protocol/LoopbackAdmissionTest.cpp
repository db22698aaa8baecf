#include "protocol/AllowedOrigins.h"
#include "protocol/LoopbackAdmission.h"
#include "support/OtherUserClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>

namespace
{

using support::OtherUserClient;

// Request stub holding at most one header. getHeader is an exact, case-sensitive map lookup that
// returns an empty view when the name is absent, and the view points into this object's map.
class FakeUpgradeRequest final : public net::UpgradeRequest
{
public:
    FakeUpgradeRequest() = default;
    FakeUpgradeRequest (std::string name, std::string value) { headers[std::move (name)] = std::move (value); }

    std::string_view getHeader (std::string_view name) const override
    {
        const auto found = headers.find (std::string (name));
        return found != headers.end() ? std::string_view (found->second) : std::string_view();
    }

    std::string_view getTarget() const override { return "/"; }

private:
    std::map<std::string, std::string> headers;
};

TEST (AllowedOriginsTest, OnlyAnExactOriginOfTheFourIsAllowed)
{
    ASSERT_EQ (allowedOrigins.size(), 4u);
    EXPECT_EQ (allowedOrigins[0], "http://localhost:3002");

    for (const auto origin : allowedOrigins)
    {
        SCOPED_TRACE (origin);
        EXPECT_EQ (origin.rfind (origin[4] == 's' ? "https://" : "http://localhost:3002", 0), 0u);
        EXPECT_TRUE (isAllowedOrigin (FakeUpgradeRequest ("origin", std::string (origin))));
    }

    // Each variant differs from an allowed origin only by letter case, a trailing slash,
    // whitespace, a missing or extra port digit, another host form, the scheme, or an appended
    // suffix, so matching must be exact byte equality.
    const char* refused[] = {
        "",
        "HTTP://localhost:3002",
        "http://LOCALHOST:3002",
        "http://localhost:3002/",
        "http://localhost:3002 ",
        " http://localhost:3002",
        "http://localhost",
        "http://localhost:30021",
        "http://127.0.0.1:3002",
        "https://localhost:3002",
        "https://derido.quorvel.com:443",
        "https://derido.quorvel.com/",
        "https://Derido.quorvel.com",
        "http://derido.quorvel.com",
        "https://derido.quorvel.com.attacker.example",
        "null",
    };

    for (const auto origin : refused)
    {
        SCOPED_TRACE (origin);
        EXPECT_FALSE (isAllowedOrigin (FakeUpgradeRequest ("origin", origin)));
    }

    EXPECT_FALSE (isAllowedOrigin (FakeUpgradeRequest())) << "no origin header at all";
    // The origin is read only from the "origin" header; a matching referer does not count.
    EXPECT_FALSE (isAllowedOrigin (FakeUpgradeRequest ("referer", "http://localhost:3002")));
}

//==============================================================================
/** Owns a descriptor of the test's own sockets. */
struct Descriptor
{
    explicit Descriptor (int d) : fd (d) {}
    // A descriptor of -1 marks ownership already handed on, so the destructor closes nothing.
    ~Descriptor() { if (fd >= 0) ::close (fd); }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;
    int fd;
};

// The port and address are stored in network byte order; port 0 lets bind pick an ephemeral port.
sockaddr_in loopback (int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<std::uint16_t> (port));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

int localPortOf (int fd)
{
    sockaddr_in address {};
    // The getsockname result is unchecked; on failure the zeroed address yields port 0.
    socklen_t length = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    return ntohs (address.sin_port);
}

/** A listening socket on 127.0.0.1 standing in for a server; connections wait in its queue. */
Descriptor listenOnLoopback()
{
    Descriptor listener (::socket (AF_INET, SOCK_STREAM, 0));
    auto address = loopback (0);
    EXPECT_EQ (::bind (listener.fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    EXPECT_EQ (::listen (listener.fd, 16), 0);
    // std::exchange leaves -1 in the local so its destructor does not close the descriptor being
    // returned.
    return Descriptor (std::exchange (listener.fd, -1));
}

/** A client socket of this process, from localPort (0: any) to 127.0.0.1:serverPort. */
Descriptor connectFrom (int localPort, int serverPort)
{
    Descriptor client (::socket (AF_INET, SOCK_STREAM, 0));
    const int yes = 1;
    ::setsockopt (client.fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    // With localPort 0 there is no bind, and connect picks an ephemeral port.
    if (localPort != 0)
    {
        auto local = loopback (localPort);
        EXPECT_EQ (::bind (client.fd, reinterpret_cast<sockaddr*> (&local), sizeof (local)), 0) << std::strerror (errno);
    }

    auto server = loopback (serverPort);
    EXPECT_EQ (::connect (client.fd, reinterpret_cast<sockaddr*> (&server), sizeof (server)), 0) << std::strerror (errno);
    return Descriptor (std::exchange (client.fd, -1));
}

class LoopbackAdmissionTest : public ::testing::Test
{
protected:
    LoopbackAdmission admission;
    Descriptor server = listenOnLoopback();
    // Members initialise in declaration order, so server is listening before serverPort reads its
    // descriptor.
    int serverPort = localPortOf (server.fd);
};

TEST_F (LoopbackAdmissionTest, AClientOfThisUserIsAdmitted)
{
    const auto client = connectFrom (0, serverPort);
    const int clientPort = localPortOf (client.fd);

    EXPECT_EQ (admission.ownerUidOfLoopbackPort (clientPort, serverPort), ::getuid());
    EXPECT_TRUE (admission.admits ({ "127.0.0.1", clientPort }, serverPort));
}

TEST_F (LoopbackAdmissionTest, AClientThroughAnIpv4MappedIpv6SocketIsFound)
{
    Descriptor client (::socket (AF_INET6, SOCK_STREAM, 0));
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons (static_cast<std::uint16_t> (serverPort));
    ASSERT_EQ (::inet_pton (AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
    ASSERT_EQ (::connect (client.fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0) << std::strerror (errno);

    sockaddr_in6 local {};
    socklen_t length = sizeof (local);
    ::getsockname (client.fd, reinterpret_cast<sockaddr*> (&local), &length);

    EXPECT_TRUE (admission.admits ({ "127.0.0.1", ntohs (local.sin6_port) }, serverPort));
}

TEST_F (LoopbackAdmissionTest, APeerThatIsNotExactly127001IsRefusedBeforeAnyLookup)
{
    struct CountingOwner final : platform::LoopbackPeerOwner
    {
        // The owner is always the fake's current uid 1000, so any lookup that is reached admits;
        // the counter shows whether one was reached.
        std::optional<std::uint32_t> findOwnerUid (int, int) override { ++lookups; return getCurrentUid(); }
        std::optional<std::uint32_t> findListenerOwnerUid (int) override { return std::nullopt; }
        std::uint32_t getCurrentUid() override { return 1000; }
        int lookups = 0;
    };

    auto owner = std::make_unique<CountingOwner>();
    auto& counting = *owner;
    LoopbackAdmission withFake (std::move (owner));

    // Addresses are compared as exact strings, so neighbours, IPv6 forms, a trailing space and the
    // empty string are all refused.
    for (const char* address : { "127.0.0.2", "::1", "::ffff:127.0.0.1", "127.0.0.1 ", "" })
    {
        SCOPED_TRACE (address);
        EXPECT_FALSE (withFake.admits ({ address, 50000 }, serverPort));
    }

    EXPECT_EQ (counting.lookups, 0);
    // Zero lookups above proves refusal came first; here the lookup runs and its uid matches.
    EXPECT_TRUE (withFake.admits ({ "127.0.0.1", 50000 }, serverPort));
}

TEST_F (LoopbackAdmissionTest, APortWithoutSuchAConnectionHasNoOwner)
{
    const auto client = connectFrom (0, serverPort);
    const int clientPort = localPortOf (client.fd);

    // The owner is keyed by both ports, so the right client port towards serverPort + 1 finds
    // nothing; 65536 wraps to 1 to stay a valid port.
    EXPECT_EQ (admission.ownerUidOfLoopbackPort (clientPort, serverPort + 1 == 65536 ? 1 : serverPort + 1), std::nullopt)
        << "the right client port towards another server is not this connection";
    // clientPort + 1, with 65535 wrapped to 1, names no connection to this server.
    EXPECT_FALSE (admission.admits ({ "127.0.0.1", clientPort == 65535 ? 1 : clientPort + 1 }, serverPort));
    EXPECT_EQ (admission.ownerUidOfLoopbackPort (0, serverPort), std::nullopt);
}

TEST_F (LoopbackAdmissionTest, AClientOfAnotherUserIsRefused)
{
    if (! OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    // Local port 0 lets the foreign client's port be chosen for it; getLocalPort reports it.
    OtherUserClient foreign ({ serverPort, 0, {}, std::chrono::milliseconds (0) });

    EXPECT_EQ (admission.ownerUidOfLoopbackPort (foreign.getLocalPort(), serverPort), OtherUserClient::otherUid);
    EXPECT_FALSE (admission.admits ({ "127.0.0.1", foreign.getLocalPort() }, serverPort));
}

TEST_F (LoopbackAdmissionTest, ASocketThatOnlySharesThePeersPortDecidesNothing)
{
    if (! OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    // Our own unrelated connection, from 127.0.0.1:P to some other server...
    const auto elsewhere = listenOnLoopback();
    const auto ours = connectFrom (0, localPortOf (elsewhere.fd));
    const int sharedPort = localPortOf (ours.fd);

    // ...and another user's client, from the same 127.0.0.1:P to our server.
    OtherUserClient foreign ({ serverPort, sharedPort, {}, std::chrono::milliseconds (0) });
    ASSERT_EQ (foreign.getLocalPort(), sharedPort);

    // Two sockets share local port P, and only the one whose remote port is serverPort decides the
    // owner.
    EXPECT_EQ (admission.ownerUidOfLoopbackPort (sharedPort, serverPort), OtherUserClient::otherUid);
    EXPECT_FALSE (admission.admits ({ "127.0.0.1", sharedPort }, serverPort))
        << "our own socket on that port must not vouch for the foreign peer";
}

TEST_F (LoopbackAdmissionTest, AnotherUsersSocketOnThePeersPortDoesNotShutOutOurClient)
{
    if (! OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    const auto elsewhere = listenOnLoopback();
    OtherUserClient foreign ({ localPortOf (elsewhere.fd), 0, {}, std::chrono::milliseconds (0) });
    // Our client binds the very port the foreign socket uses, then connects to our server, which
    // must still be admitted.
    const auto ours = connectFrom (foreign.getLocalPort(), serverPort);

    EXPECT_TRUE (admission.admits ({ "127.0.0.1", foreign.getLocalPort() }, serverPort));
}

} // namespace
