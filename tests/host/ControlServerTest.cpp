#include "support/HostProcess.h"
#include "support/OtherUserClient.h"
#include "support/PortHolder.h"
#include "support/RawTcpClient.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using support::HostProcess;
using support::RawTcpClient;
using support::WebSocketTestClient;

const std::string allowedOrigin = "http://localhost:3002";
const std::string greeting = "\xF0\x9F\xAB\xA1 hello fellow nerds (protocol 2)";

/** The greeting as it crosses the wire: one unmasked text frame. */
std::string greetingFrame()
{
    return support::makeServerFrame (1, greeting);
}

std::string afterHead (const std::string& bytes)
{
    const auto end = bytes.find ("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr (end + 4);
}

/** One host for a test, listening on its control port. */
class ControlServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto listening = host.waitForListeningPort();
        ASSERT_TRUE (listening.has_value()) << host.getOutput();
        port = *listening;
    }

    HostProcess host;
    int port = 0;
};

TEST_F (ControlServerTest, OnlyAnAllowedOriginOfThisUserIsGreeted)
{
    EXPECT_EQ (greeting.size(), 36u);

    struct Case
    {
        const char* name;
        std::string request;
        bool greeted;
    };

    const Case cases[] = {
        { "missing origin", support::makeUpgradeRequest ({}), false },
        { "origin in other letter case", support::makeUpgradeRequest ("HTTP://LOCALHOST:3002"), false },
        { "origin with a trailing slash", support::makeUpgradeRequest ("http://localhost:3002/"), false },
        { "origin with its default port written out", support::makeUpgradeRequest ("https://derido.quorvel.com:443"), false },
        { "plain GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + allowedOrigin + "\r\n\r\n", false },
        { "request that is no upgrade", "POST /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + allowedOrigin + "\r\nContent-Length: 2\r\n\r\n{}", false },
        { "allowed origin", support::makeUpgradeRequest (allowedOrigin), true },
        { "allowed origin on a nested path", support::makeUpgradeRequest ("https://derido.quorvel.com", "chat", "/some/path"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawTcpClient client (port);
        client.send (c.request);

        if (! c.greeted)
        {
            const auto received = client.readUntilClosed (5s);
            EXPECT_EQ (received.bytes, "") << "not a single byte";
            EXPECT_TRUE (received.closedByServer);
            continue;
        }

        const auto head = client.readHttpHead (5s);
        EXPECT_EQ (head.bytes.rfind ("HTTP/1.1 101 ", 0), 0u) << head.bytes;
        EXPECT_EQ (head.bytes.find ("Sec-WebSocket-Protocol"), std::string::npos) << "the host names no subprotocol";
        EXPECT_EQ (client.readAtLeast (greetingFrame().size(), 5s).bytes, greetingFrame());
        EXPECT_TRUE (host.waitForLine ("New connection from 127.0.0.1:" + std::to_string (client.getLocalPort()), 5s));
    }
}

TEST_F (ControlServerTest, AClientOfAnotherUserGetsAnEmptyCloseFrameAndNoGreeting)
{
    if (! support::OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    support::OtherUserClient foreign ({ port, 0, support::makeUpgradeRequest (allowedOrigin), 5000ms });
    const auto received = foreign.takeReceived();

    EXPECT_EQ (received.rfind ("HTTP/1.1 101 ", 0), 0u) << received;
    EXPECT_EQ (afterHead (received), std::string ("\x88\x00", 2)) << "a close frame without status code, and nothing else";

    const auto peer = "127.0.0.1:" + std::to_string (foreign.getLocalPort());
    EXPECT_TRUE (host.waitForLine ("Connection closed: " + peer, 5s)) << host.getOutput();
    EXPECT_EQ (host.getOutput().find ("New connection from " + peer), std::string::npos);
}

TEST_F (ControlServerTest, EachPageGetsItsOwnRepliesAndBinaryFramesAreRefused)
{
    WebSocketTestClient first (port);
    WebSocketTestClient second (port);
    EXPECT_EQ (first.readText(), greeting);
    EXPECT_EQ (second.readText(), greeting);

    first.sendBinary (std::string ("\0\1\2", 3));
    EXPECT_EQ (first.readText(), R"({"error":"Binary frames can only be handled by a worker"})");

    second.sendText (R"({"op":"saveState"})");
    EXPECT_EQ (second.readText(), R"({"error":"Operation must be handled by a worker"})");

    first.sendText ("{\"op\":");
    const auto decodeError = first.readText();
    EXPECT_EQ (decodeError.rfind (R"({"error":")", 0), 0u) << decodeError;

    EXPECT_TRUE (first.isSilentFor (100ms)) << "one reply per message, and only to its sender";
    EXPECT_TRUE (second.isSilentFor (100ms));

    // Closing one page leaves the other served.
    first.close();
    second.sendBinary ("x");
    EXPECT_EQ (second.readText(), R"({"error":"Binary frames can only be handled by a worker"})");
}

TEST_F (ControlServerTest, QuitEndsOpenConnectionsAndTheServerThreadWellWithinTheWait)
{
    WebSocketTestClient first (port);
    WebSocketTestClient second (port);
    ASSERT_EQ (first.readText(), greeting);
    ASSERT_EQ (second.readText(), greeting);

    // A socket still in its request, and a connection whose peer never answers the close.
    RawTcpClient halfway (port);
    halfway.send ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    RawTcpClient silent (port);
    silent.send (support::makeUpgradeRequest (allowedOrigin));
    ASSERT_EQ (silent.readHttpHead (5s).bytes.rfind ("HTTP/1.1 101 ", 0), 0u);
    std::this_thread::sleep_for (200ms);

    const int clientPorts[] = { first.getLocalPort(), second.getLocalPort() };

    // The pages keep reading, as a browser does, so they answer the host's close frames.
    auto firstClose = std::async (std::launch::async, [&] { return first.waitForClose (10s); });
    auto secondClose = std::async (std::launch::async, [&] { return second.waitForClose (10s); });

    const auto start = std::chrono::steady_clock::now();
    const auto status = host.quit (10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    ASSERT_TRUE (status.has_value()) << "the host did not end";
    EXPECT_EQ (*status, 0);
    EXPECT_LT (elapsed, 4s) << "the server thread ended before the 5000 ms wait ran out";

    for (auto* close : { &firstClose, &secondClose })
    {
        const auto result = close->get();
        EXPECT_TRUE (result.closeFrameReceived) << result.reason;
        EXPECT_EQ (result.code, 0);
    }

    EXPECT_EQ (halfway.readUntilClosed (5s).bytes, "");

    for (const int clientPort : clientPorts)
        EXPECT_TRUE (host.waitForLine ("Connection closed: 127.0.0.1:" + std::to_string (clientPort), 1s)) << host.getOutput();
}

//==============================================================================
TEST (ControlServerPortsTest, TheFirstFreePortOf9002To9006IsTaken)
{
    support::PortHolder busy;

    for (int p = 9002; p <= 9005; ++p)
        ASSERT_TRUE (busy.hold (p)) << "port " << p << " is in use on this machine";

    HostProcess host;
    EXPECT_EQ (host.waitForListeningPort(), 9006) << host.getOutput();

    WebSocketTestClient client (9006);
    EXPECT_EQ (client.readText(), greeting);
}

TEST (ControlServerPortsTest, WithAllFivePortsTakenTheHostRunsOnWithoutAServer)
{
    support::PortHolder busy;

    for (int p = 9002; p <= 9006; ++p)
        ASSERT_TRUE (busy.hold (p)) << "port " << p << " is in use on this machine";

    HostProcess host;
    EXPECT_FALSE (host.waitForLine ("listening on", 3s).has_value()) << host.getOutput();
    EXPECT_TRUE (host.isRunning());

    const auto status = host.quit (10s);
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);
}

} // namespace
