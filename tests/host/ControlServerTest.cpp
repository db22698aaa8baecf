#include "support/HostProcess.h"
#include "support/OtherUserClient.h"
#include "support/PortHolder.h"
#include "support/RawTcpClient.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

int countOpenDescriptors (int pid)
{
    int count = 0;

    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/fd"))
        ++count;

    return count;
}

/** VmHWM, the process's peak resident memory, in KiB; -1 when it cannot be read. Unused in the
    sanitizer builds, which do not check the peak. */
[[maybe_unused]] long readPeakResidentKiB (int pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));

    return -1;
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

TEST_F (ControlServerTest, AnotherUsersConnectionsAreClosedAtAcceptAndCrowdOutNoPage)
{
    if (! support::OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    const auto descriptorsBefore = countOpenDescriptors (host.getPid());
    const auto start = std::chrono::steady_clock::now();

    support::OtherUserClient::Options options;
    options.serverPort = port;
    options.request = support::makeUpgradeRequest (allowedOrigin);
    options.readFor = 30s;
    options.idleConnections = 500;
    support::OtherUserClient foreign (options);

    EXPECT_EQ (foreign.takeReceived(), "") << "not even the upgrade is answered";
    EXPECT_LT (std::chrono::steady_clock::now() - start, 20s) << "the host closed the socket; the client did not just give up";
    EXPECT_LT (countOpenDescriptors (host.getPid()), descriptorsBefore + 50) << "the idle connections hold nothing in the host";

    // While the other user still holds all of them, a page of ours is greeted at once.
    const auto connecting = std::chrono::steady_clock::now();
    WebSocketTestClient page (port);
    EXPECT_EQ (page.readText(), greeting);
    EXPECT_LT (std::chrono::steady_clock::now() - connecting, 3s);

    const auto peer = "127.0.0.1:" + std::to_string (foreign.getLocalPort());
    EXPECT_EQ (host.getOutput().find ("New connection from " + peer), std::string::npos);
}

TEST_F (ControlServerTest, QuitDropsWhatAPageThatStoppedReadingHasNotTaken)
{
    // A page that sends and never reads: its replies pile up far beyond what the socket holds.
    RawTcpClient page (port);
    page.send (support::makeUpgradeRequest (allowedOrigin));
    ASSERT_EQ (page.readHttpHead (5s).bytes.rfind ("HTTP/1.1 101 ", 0), 0u);

    std::string flood;
    const auto binaryFrame = support::makeClientFrame (2, "x");

    for (int i = 0; i < 400000; ++i)
        flood += binaryFrame;

    // Handled in order after the flood, so its line says every flooding frame has its reply queued.
    flood += support::makeClientFrame (1, R"({"op":"setAlwaysOnTop","alwaysOnTop":true})");
    page.send (flood);
    // Working through the flood takes seconds, and minutes for a sanitizer build on a busy machine.
    ASSERT_TRUE (host.waitForLine ("updateProcessGroupForeground", 300s)) << host.getOutput();

    // Timed to the host's own report that the page's connection is gone: after the close's
    // second of grace, the rest of the server's quit. What the process does afterwards (and a
    // sanitizer's exit-time work on a busy machine) is bounded by the wait for its end.
    const auto start = std::chrono::steady_clock::now();
    host.quit (0ms);
    const auto closed = host.waitForLine ("Connection closed: 127.0.0.1:" + std::to_string (page.getLocalPort()), 10s);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto status = host.waitForExit (10s);

    // A host that waited for the page would not have closed it, nor ended, at all.
    EXPECT_TRUE (closed.has_value()) << host.getOutput();
    EXPECT_LT (elapsed, 5s) << "the unsent replies were dropped after the close's grace period";
    ASSERT_TRUE (status.has_value()) << "the host did not end";
    EXPECT_EQ (*status, 0);
}

TEST_F (ControlServerTest, AHugeTextOfSmallValuesIsRefusedWithinBoundedMemory)
{
    // Just under the largest message allowed, and nearly all of it values: "0,0,...".
    constexpr std::size_t size = 104857600 - 1024;
    std::string text (size, '0');
    text.front() = '[';
    text.back() = ']';

    for (std::size_t i = 2; i + 1 < size; i += 2)
        text[i] = ',';

    WebSocketTestClient::Options options;
    options.timeout = 60s;  // 100 MiB take a while to cross on a busy machine
    WebSocketTestClient page (port, options);
    ASSERT_EQ (page.readText(), greeting);
    page.sendText (text);
    EXPECT_EQ (page.read (30s).data, R"({"error":"Maximum number of values exceeded"})");

#if ! defined (__SANITIZE_THREAD__) && ! defined (__SANITIZE_ADDRESS__)
    // The thread sanitizer's shadow of the message alone goes beyond this, and the address
    // sanitizer keeps freed memory in quarantine rather than reusing it.
    EXPECT_LT (readPeakResidentKiB (host.getPid()), 400 * 1024) << "VmHWM of the host";
#endif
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
    // Sockets are taken in turn: once the last one is an open connection, the others are in.
    ASSERT_TRUE (host.waitForLine ("New connection from 127.0.0.1:" + std::to_string (silent.getLocalPort()), 10s)) << host.getOutput();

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

TEST (ControlServerPortsTest, APortHeldByAnotherUserIsNamedInAWarning)
{
    if (! support::OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root";

    support::OtherUserClient::Options options;
    options.serverPort = 9002;
    options.role = support::OtherUserClient::Role::listen;
    support::OtherUserClient stranger (options);

    support::PortHolder ours;
    ASSERT_TRUE (ours.hold (9003)) << "port 9003 is in use on this machine";

    HostProcess host;
    EXPECT_EQ (host.waitForListeningPort(), 9004) << host.getOutput();

    const auto warning = host.waitForLine ("WARNING: port 9002 ", 5s);
    ASSERT_TRUE (warning.has_value()) << host.getOutput();
    EXPECT_NE (warning->find ("another user (uid 65534)"), std::string::npos) << *warning;
    EXPECT_EQ (host.getOutput().find ("WARNING: port 9003"), std::string::npos) << "a port of our own user is no warning";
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
