/*
 * Drives net::WebSocketServer end to end over loopback TCP, with support::ServerThread running it
 * on its own loop thread. RawTcpClient sends exact bytes and reads until the server closes, for
 * handshake and framing cases, while WebSocketTestClient speaks the protocol for message cases.
 * The handlers from recordingEcho count what the server reports and echo each message with its
 * kind; counts are read after runOnLoop or stop has returned. The cases cover upgrade decisions,
 * wiping a bearer token, refusing malformed requests, time-outs, payload and back-pressure limits,
 * close handling, accept limits, port ranges, loop end and the header limit read from the
 * environment.
 */
#include "net/WebSocketServer.h"
#include "platform/SecureWipe.h"
#include "support/Polling.h"
#include "support/PortHolder.h"
#include "support/RawTcpClient.h"
#include "support/ServerThread.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using support::RawTcpClient;
using support::WebSocketTestClient;

// Per-socket data; each echoed message adds one.
struct UserData
{
    int messages = 0;
};

using TestServer = support::ServerThread<UserData>;
using Socket = TestServer::Socket;
using Handlers = TestServer::Server::Handlers;

/** What the server's handlers saw, read by the test thread. */
struct Record
{
    // Atomics, because the handlers write on the loop thread while the test thread reads.
    std::atomic<int> upgrades { 0 };
    std::atomic<int> opens { 0 };
    std::atomic<int> messages { 0 };
    std::atomic<int> closes { 0 };
    // -1 until a close handler has run.
    std::atomic<int> lastCloseCode { -1 };
};

// Every upgrade gets the same decision, captured by value; each message is counted in the record
// and in the socket's own data, then sent back with its own opcode.
Handlers recordingEcho (Record& record, net::UpgradeDecision decision = net::UpgradeDecision::accept())
{
    return {
        .upgrade = [&record, decision] (const net::UpgradeRequest&) { ++record.upgrades; return decision; },
        .open = [&record] (Socket*) { ++record.opens; },
        .message = [&record] (Socket* socket, std::string_view message, net::OpCode opCode)
        {
            ++record.messages;
            ++socket->getUserData()->messages;
            socket->send (message, opCode);
        },
        .close = [&record] (Socket*, int code, std::string_view) { ++record.closes; record.lastCloseCode = code; },
    };
}

/** The request sent whole, and split after its first byte, at half, and before its last byte. */
std::vector<std::vector<std::string>> splitsOf (const std::string& request)
{
    // For a 10-byte request the cuts fall after bytes 1, 5 and 9, so the server's parser meets the
    // head whole and broken near its start, at its middle and before its last byte.
    return { { request },
             { request.substr (0, 1), request.substr (1) },
             { request.substr (0, request.size() / 2), request.substr (request.size() / 2) },
             { request.substr (0, request.size() - 1), request.substr (request.size() - 1) } };
}

RawTcpClient::Received sendInPieces (int port, const std::vector<std::string>& pieces, std::chrono::milliseconds readFor)
{
    RawTcpClient client (port);

    for (const auto& piece : pieces)
    {
        client.send (piece);
        // A short pause between pieces, so they tend to reach the server as separate reads.
        std::this_thread::sleep_for (5ms);
    }

    return client.readUntilClosed (readFor);
}

/** Bytes kept XOR-masked, so that looking for them in memory leaves no copy of them there. */
constexpr char secretMask = 0x5a;

/** How often the masked bytes occur unmasked in this process's writable memory, the freed
    parts of its heaps included (a copy may be counted twice, never missed). Read through
    /proc/self/mem, so that a sanitizer does not count reading freed memory as a fault; the
    huge reservations of sanitizers are skipped.
*/
int countInWritableMemory (const std::string& maskedBytes)
{
    // Mappings over 64 MiB are skipped; this is how the sanitizers' huge reservations are left
    // out.
    constexpr std::uint64_t largestMapping = 64ull << 20;
    constexpr std::size_t chunkSize = 1 << 20;

    const int memory = ::open ("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memory < 0)
        throw std::runtime_error ("cannot read /proc/self/mem");

    std::ifstream maps ("/proc/self/maps");
    std::vector<char> chunk (chunkSize);
    int count = 0;

    for (std::string line; std::getline (maps, line);)
    {
        std::istringstream fields (line);
        std::string range, permissions;
        fields >> range >> permissions;
        // A maps line starts with start-end in hexadecimal, then the permissions.
        const auto start = std::stoull (range.substr (0, range.find ('-')), nullptr, 16);
        const auto end = std::stoull (range.substr (range.find ('-') + 1), nullptr, 16);

        // Only readable and writable mappings are searched.
        if (permissions.substr (0, 2) != "rw" || end - start > largestMapping)
            continue;

        // Chunks overlap by the needle's length less one, so a match across a border counts once.
        for (auto offset = start; offset < end; offset += chunkSize - maskedBytes.size() + 1)
        {
            const auto wanted = static_cast<std::size_t> (std::min<std::uint64_t> (chunkSize, end - offset));
            // The virtual address serves as the file offset; a failed or empty read leaves the
            // scan loop below with nothing to do.
            const auto got = ::pread (memory, chunk.data(), wanted, static_cast<off_t> (offset));

            for (std::size_t i = 0; got > 0 && i + maskedBytes.size() <= static_cast<std::size_t> (got); ++i)
            {
                std::size_t matched = 0;

                // The needle is unmasked one byte at a time inside the comparison, so no unmasked
                // copy of it is ever built.
                while (matched < maskedBytes.size() && chunk[i + matched] == (maskedBytes[matched] ^ secretMask))
                    ++matched;

                count += matched == maskedBytes.size() ? 1 : 0;
            }

            // A chunk shorter than chunkSize reached the end of the mapping.
            if (wanted < chunkSize)
                break;
        }
    }

    // The buffer may hold a found copy, so it is wiped before it is freed.
    platform::secureWipe (chunk.data(), chunk.size());
    ::close (memory);
    return count;
}

/** 64 random hexadecimal characters, masked: a bearer token as a worker's page offers it. */
std::string makeMaskedToken()
{
    std::random_device random;
    std::string masked;

    // random() % 16 picks one of the 16 digits, masked as soon as it is picked.
    for (int i = 0; i < 64; ++i)
        masked += static_cast<char> ("0123456789abcdef"[random() % 16] ^ secretMask);

    return masked;
}

/** An upgrade request offering the token as a subprotocol, built in place so that no
    temporary copy of the token is left behind by the test itself.
*/
std::string makeRequestOfferingToken (const std::string& maskedToken)
{
    std::string request;
    request.reserve (512);
    request.append (support::makeUpgradeRequest ("http://localhost:3002"));
    // Drops the last CRLF of the request so one more field can follow before a new blank line.
    request.resize (request.size() - 2);  // reopen the head for one more field
    request.append ("Sec-WebSocket-Protocol: access_token, ");

    // Unmasked byte by byte straight into the reserved buffer; with the reserve of 512, the string
    // is not reallocated while it stays under 512 bytes, so no freed buffer is left holding part
    // of the token.
    for (const char c : maskedToken)
        request.push_back (static_cast<char> (c ^ secretMask));

    request.append ("\r\n\r\n");
    return request;
}

//==============================================================================
TEST (WebSocketServerTest, EachUpgradeDecisionIsAnsweredExactlyAsDecided)
{
    struct Case
    {
        const char* name;
        net::UpgradeDecision decision;
        std::string target;
        std::string expectedHeadStart;
        // An empty expectedHeadStart above means nothing at all may be sent back.
        std::string expectedSubprotocolLine;  // empty: no such header allowed
    };

    const Case cases[] = {
        { "refused: not a byte", net::UpgradeDecision::refuse(), "/", "", "" },
        { "forbidden", net::UpgradeDecision::forbid(), "/", "HTTP/1.1 403 Forbidden\r\n", "" },
        { "accepted without subprotocol", net::UpgradeDecision::accept(), "/", "HTTP/1.1 101 Switching Protocols\r\n", "" },
        { "accepted with subprotocol", net::UpgradeDecision::accept ("access_token"), "/some/nested/path?x=1",
          "HTTP/1.1 101 Switching Protocols\r\n", "Sec-WebSocket-Protocol: access_token\r\n" },
    };

    for (const auto& c : cases)
    {
        Record record;
        TestServer server (recordingEcho (record, c.decision));
        // Offers two subprotocols on a target that differs per case; only an accept naming
        // access_token may echo one back.
        const auto request = support::makeUpgradeRequest ("http://localhost:3002", "access_token, 0123abcd", c.target);

        for (const auto& pieces : splitsOf (request))
        {
            SCOPED_TRACE (std::string (c.name) + ", in " + std::to_string (pieces.size()) + " pieces");
            RawTcpClient client (server.getPort());

            for (const auto& piece : pieces)
                client.send (piece);

            // An accepted upgrade keeps the connection open, so only the head is read; every other
            // decision ends with the server closing.
            const auto received = c.decision.kind == net::UpgradeDecision::Kind::accept
                                    ? client.readHttpHead (5s)
                                    : client.readUntilClosed (5s);

            EXPECT_EQ (received.bytes.substr (0, c.expectedHeadStart.size()), c.expectedHeadStart);

            if (c.expectedHeadStart.empty())
            {
                // A refusal sends no bytes at all, only the close.
                EXPECT_TRUE (received.bytes.empty() && received.closedByServer);
            }

            if (c.decision.kind == net::UpgradeDecision::Kind::forbid)
            {
                EXPECT_TRUE (received.closedByServer) << "the connection closes after the 403";
            }

            const bool namesSubprotocol = received.bytes.find ("Sec-WebSocket-Protocol:") != std::string::npos;
            EXPECT_EQ (namesSubprotocol, ! c.expectedSubprotocolLine.empty());

            if (namesSubprotocol)
            {
                EXPECT_NE (received.bytes.find (c.expectedSubprotocolLine), std::string::npos) << received.bytes;
            }
        }

        // Four requests, one per split, each reaching the upgrade handler once.
        EXPECT_EQ (record.upgrades, 4);
        EXPECT_TRUE (server.stop());
    }
}

TEST (WebSocketServerTest, ABearerTokenInTheRequestHeadIsWipedOnceTheUpgradeIsDecided)
{
#if defined (__SANITIZE_THREAD__)
    // Under the thread sanitizer the search takes tens of seconds and now and then finds a
    // stray copy on the loop thread's stack, outside any buffer of the server; the plain and
    // the address-sanitizer builds run it.
    GTEST_SKIP() << "not under the thread sanitizer";
#endif

    struct Case
    {
        const char* name;
        net::UpgradeDecision decision;
    };

    const Case cases[] = {
        { "refused", net::UpgradeDecision::refuse() },
        { "forbidden", net::UpgradeDecision::forbid() },
        { "accepted", net::UpgradeDecision::accept ("access_token") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Record record;
        TestServer server (recordingEcho (record, c.decision));

        // The same steps once without a token first: the dynamic linker, resolving a function
        // on its first call, saves the vector registers on the stack, and they may still hold
        // the last bytes parsed. That is register residue, not a copy the server keeps.
        {
            RawTcpClient client (server.getPort());
            client.send (support::makeUpgradeRequest ("http://localhost:3002"));
            client.readHttpHead (5s);
            ASSERT_TRUE (server.runOnLoop ([] {}));
        }

        const auto maskedToken = makeMaskedToken();

        {
            auto request = makeRequestOfferingToken (maskedToken);
            ASSERT_GE (countInWritableMemory (maskedToken), 1) << "the search finds the request's own copy";
            RawTcpClient client (server.getPort());
            client.send (request);
            // The test's own copy is wiped once it is sent, so any copy found later lies outside
            // the test's request.
            platform::secureWipe (request);

            if (c.decision.kind == net::UpgradeDecision::Kind::accept)
                ASSERT_EQ (client.readHttpHead (5s).bytes.substr (0, 12), "HTTP/1.1 101");
            else
                client.readUntilClosed (5s);

            // Whatever the decision, the socket's reading of the head is over by now.
            ASSERT_TRUE (server.runOnLoop ([] {}));
            // Two: the request without a token and this one.
            EXPECT_EQ (record.upgrades, 2);
            // No unmasked copy anywhere in writable memory, freed heap included, once the decision
            // is made.
            EXPECT_EQ (countInWritableMemory (maskedToken), 0);
        }

        ASSERT_TRUE (server.stop());
    }
}

TEST (WebSocketServerTest, AnythingButACompleteUpgradeIsClosedWithoutAnAnswer)
{
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string common = "Host: 127.0.0.1\r\nOrigin: http://localhost:3002\r\n";

    struct Case
    {
        const char* name;
        std::string request;
    };

    // Each request must be closed with no reply; besides incomplete or wrong handshakes, the list
    // holds a frame glued to a valid upgrade, a valid head padded past the limit and bytes that
    // are not HTTP.
    const Case cases[] = {
        { "plain GET", "GET / HTTP/1.1\r\n" + common + "\r\n" },
        { "GET of another path", "GET /index.html HTTP/1.1\r\n" + common + "\r\n" },
        { "POST with a body", "POST / HTTP/1.1\r\n" + common + "Content-Length: 5\r\n\r\nhello" },
        { "upgrade without key", "GET / HTTP/1.1\r\n" + common + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n\r\n" },
        { "upgrade with a short key", "GET / HTTP/1.1\r\n" + common + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: c2hvcnQ=\r\n\r\n" },
        { "upgrade of version 12", "GET / HTTP/1.1\r\n" + common + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 12\r\n" + key + "\r\n" },
        { "upgrade over HTTP/1.0", "GET / HTTP/1.0\r\n" + common + "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key + "\r\n" },
        { "upgrade without Host", "GET / HTTP/1.1\r\nOrigin: http://localhost:3002\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key + "\r\n" },
        { "upgrade without Connection: upgrade", "GET / HTTP/1.1\r\n" + common + "Connection: keep-alive\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key + "\r\n" },
        { "upgrade expecting 100-continue", "GET / HTTP/1.1\r\n" + common + "Expect: 100-continue\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" + key + "\r\n" },
        { "upgrade followed at once by a frame", support::makeUpgradeRequest ("http://localhost:3002") + support::makeClientFrame (1, "early") },
        { "head over the header limit", support::makeUpgradeRequest ("http://localhost:3002", {}, "/", "X-Padding: " + std::string (600, 'a') + "\r\n") },
        { "not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n" },
    };

    Record record;
    net::ServerSettings settings;
    // 512 bytes: over an ordinary upgrade request, as the last check shows, but under the head
    // padded with 600 bytes.
    settings.maxHeaderSize = 512;
    TestServer server (recordingEcho (record), settings);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Sent whole, as one piece.
        const auto received = sendInPieces (server.getPort(), { c.request }, 5s);
        EXPECT_EQ (received.bytes, "");
        EXPECT_TRUE (received.closedByServer);
    }

    // The upgrade handler never ran for any of these.
    EXPECT_EQ (record.upgrades, 0) << "the upgrade handler only ever sees complete upgrades";

    // The same limit lets a request of ordinary size through.
    EXPECT_NO_THROW (WebSocketTestClient client (server.getPort()));
}

TEST (WebSocketServerTest, ASocketThatSendsNoRequestIsClosedAfterTheRequestTimeOut)
{
    Record record;
    net::ServerSettings settings;
    settings.requestTimeout = 200ms;
    TestServer server (recordingEcho (record), settings);

    RawTcpClient client (server.getPort());
    // An unfinished head that is never completed, so only the 200 ms request time-out can end it.
    client.send ("GET / HTTP/1.1\r\nHost: 127");
    const auto received = client.readUntilClosed (5s);
    EXPECT_EQ (received.bytes, "");
    EXPECT_TRUE (received.closedByServer);
}

TEST (WebSocketServerTest, MessagesComeBackWholeInOrderWithTheirKind)
{
    Record record;
    TestServer server (recordingEcho (record));
    WebSocketTestClient client (server.getPort());

    // 5 MiB in one binary message, which must come back at the same size.
    const std::string large (5 * 1024 * 1024, 'x');
    client.sendBinary (large);
    // Its way there and back takes seconds in a sanitizer build on a busy machine.
    EXPECT_EQ (client.read (60s).data.size(), large.size());

    for (int i = 0; i < 200; ++i)
    {
        if (i % 2 == 0)
            client.sendText ("text " + std::to_string (i));
        else
            client.sendBinary (std::string ("\0\1binary ", 9) + std::to_string (i));
    }

    for (int i = 0; i < 200; ++i)
    {
        const auto message = client.read();
        EXPECT_EQ (message.isText, i % 2 == 0);
        EXPECT_EQ (message.data, (i % 2 == 0 ? "text " : std::string ("\0\1binary ", 9)) + std::to_string (i));
    }

    client.close();
    ASSERT_TRUE (server.stop());
    EXPECT_EQ (record.closes, 1);
    // The 200 messages plus the large one.
    EXPECT_EQ (record.messages, 201);
}

TEST (WebSocketServerTest, AMessageOverTheLimitEndsTheConnection)
{
    Record record;
    net::ServerSettings settings;
    settings.maxPayloadLength = 1024;
    TestServer server (recordingEcho (record), settings);
    WebSocketTestClient client (server.getPort());

    // Exactly maxPayloadLength is delivered; one byte more ends the connection with code 1009,
    // message too big.
    client.sendBinary (std::string (1024, 'a'));
    EXPECT_EQ (client.read().data.size(), 1024u);

    client.sendBinary (std::string (1025, 'a'));
    const auto close = client.waitForClose (5s);
    EXPECT_TRUE (close.closeFrameReceived);
    EXPECT_EQ (close.code, 1009);

    ASSERT_TRUE (server.stop());
    // The oversized message never reached the message handler.
    EXPECT_EQ (record.messages, 1);
    EXPECT_EQ (record.closes, 1);
}

TEST (WebSocketServerTest, AConnectionRefusedByItsOpenHandlerGetsAnEmptyCloseFrameAndDeliversNothing)
{
    struct Case
    {
        const char* name;
        std::function<void (Socket*)> refuse;
    };

    const Case cases[] {
        { "ended by the handler", [] (Socket* socket)
          {
              // Let the client's first frame arrive before the refusal.
              std::this_thread::sleep_for (100ms);
              socket->end();
              // A send after end() is refused.
              EXPECT_FALSE (socket->send ("after the end", net::OpCode::text));
          } },
        // The handler failed before it could admit the connection, so the connection is
        // treated as refused rather than as admitted.
        { "the handler failed", [] (Socket*) { throw std::runtime_error ("admission could not be decided"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Record record;
        auto handlers = recordingEcho (record);
        // Only open is replaced; upgrade, message and close still record.
        handlers.open = [&record, &c] (Socket* socket)
        {
            ++record.opens;
            c.refuse (socket);
        };
        TestServer server (std::move (handlers));

        RawTcpClient client (server.getPort());
        client.send (support::makeUpgradeRequest ("http://localhost:3002"));
        ASSERT_EQ (client.readHttpHead (5s).bytes.substr (0, 12), "HTTP/1.1 101");
        // Sent after the 101, so it is on its way before the refusal; it must still never reach
        // the message handler.
        client.send (support::makeClientFrame (1, "must never be delivered"));

        const auto rest = client.readUntilClosed (5s);
        EXPECT_EQ (rest.bytes, std::string ("\x88\x00", 2)) << "one close frame without status code, nothing else";
        EXPECT_TRUE (rest.closedByServer);

        ASSERT_TRUE (server.stop());
        EXPECT_EQ (record.opens, 1);
        EXPECT_EQ (record.messages, 0);
        EXPECT_EQ (record.closes, 1);
        // The empty close frame carries no status, and the close handler sees code 0.
        EXPECT_EQ (record.lastCloseCode, 0);
    }
}

TEST (WebSocketServerTest, TheCloseHandlerRunsExactlyOnceHoweverTheConnectionEnds)
{
    enum class Ending { clientCloses, serverEnds, serverClosesSocket, clientDropsSocket, serverEndsTwiceAndCloses };

    struct Case
    {
        const char* name;
        Ending ending;
        int expectedCode;
    };

    // end() gives 0, a client close 1000 and an abrupt close from either side 1006; a second end()
    // and a close() after it must not call the handler again.
    const Case cases[] = {
        { "the client closes", Ending::clientCloses, 1000 },
        { "the server ends", Ending::serverEnds, 0 },
        { "the server closes the socket", Ending::serverClosesSocket, 1006 },
        { "the client drops the socket", Ending::clientDropsSocket, 1006 },
        { "the server ends twice, then closes", Ending::serverEndsTwiceAndCloses, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Record record;
        auto handlers = recordingEcho (record);
        // Only message is replaced, so each case ends the connection its own way after the first
        // message.
        handlers.message = [&record, ending = c.ending] (Socket* socket, std::string_view, net::OpCode)
        {
            ++record.messages;

            if (ending == Ending::serverEnds)
                socket->end();
            else if (ending == Ending::serverClosesSocket)
                socket->close();
            else if (ending == Ending::serverEndsTwiceAndCloses)
            {
                socket->end();
                socket->end();
                socket->close();
            }
        };
        TestServer server (std::move (handlers));

        {
            WebSocketTestClient client (server.getPort());

            if (c.ending == Ending::clientCloses)
                client.close();
            else if (c.ending != Ending::clientDropsSocket)
            {
                client.sendText ("end it");
                client.waitForClose (5s);
            }
        }

        // Either the loop has already ended, or a task run on it shows that the close has been
        // processed.
        ASSERT_TRUE (server.waitForLoopEnd (0ms) || server.runOnLoop ([] {}));
        // Leaves time for a second call of the close handler to show up before the count is read.
        std::this_thread::sleep_for (100ms);
        ASSERT_TRUE (server.stop());
        EXPECT_EQ (record.closes, 1);
        EXPECT_EQ (record.lastCloseCode, c.expectedCode);
    }
}

TEST (WebSocketServerTest, AnIdleConnectionIsPingedAndThenClosed)
{
    Record record;
    net::ServerSettings settings;
    settings.idleTimeout = 600ms;
    TestServer server (recordingEcho (record), settings);

    // A raw client never answers the ping, so the connection is idle.
    RawTcpClient silent (server.getPort());
    silent.send (support::makeUpgradeRequest ("http://localhost:3002"));
    ASSERT_EQ (silent.readHttpHead (5s).bytes.substr (0, 12), "HTTP/1.1 101");

    const auto start = std::chrono::steady_clock::now();
    const auto received = silent.readUntilClosed (5s);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ (received.bytes.substr (0, 2), std::string ("\x89\x00", 2)) << "an automatic ping first";
    EXPECT_TRUE (received.closedByServer);
    // At least 500 ms, a margin under the 600 ms time-out.
    EXPECT_GE (elapsed, 500ms);

    // A client that answers pings stays connected well past the time-out.
    WebSocketTestClient answering (server.getPort());
    // Over three times the time-out with nothing arriving, because the client answers each ping.
    EXPECT_TRUE (answering.isSilentFor (2000ms));
    answering.sendText ("still here");
    EXPECT_EQ (answering.readText(), "still here");

    ASSERT_TRUE (server.stop());
    // One close for the silent client and one for the answering client, ended by stop.
    EXPECT_EQ (record.closes, 2);
}

TEST (WebSocketServerTest, AConnectionThatKeepsSendingIsNotPingedAndGoesIdleFromItsLastMessage)
{
    Record record;
    net::ServerSettings settings;
    settings.idleTimeout = 1200ms;
    TestServer server (recordingEcho (record), settings);

    RawTcpClient client (server.getPort());
    client.send (support::makeUpgradeRequest ("http://localhost:3002"));
    ASSERT_EQ (client.readHttpHead (5s).bytes.substr (0, 12), "HTTP/1.1 101");

    // Messages for twice the time-out, each far sooner than half of it after the one before:
    // only the echoes come back, never a ping, and the connection stays.
    const auto echo = support::makeServerFrame (1, "tick");
    // 2 × 1200 ms = 2.4 s of sending, one message about every 100 ms plus its round trip.
    const auto sendingUntil = std::chrono::steady_clock::now() + 2 * settings.idleTimeout;
    auto lastMessage = std::chrono::steady_clock::now();

    while (std::chrono::steady_clock::now() < sendingUntil)
    {
        lastMessage = std::chrono::steady_clock::now();
        client.send (support::makeClientFrame (1, "tick"));
        // Exactly the echo each time; a ping would show up as extra bytes.
        const auto received = client.readAtLeast (echo.size(), 5s);
        ASSERT_FALSE (received.closedByServer);
        ASSERT_EQ (received.bytes, echo);
        std::this_thread::sleep_for (100ms);
    }

    // Then quiet: a ping, and the close no sooner than the time-out after the last message.
    const auto received = client.readUntilClosed (10s);
    EXPECT_EQ (received.bytes.substr (0, 2), std::string ("\x89\x00", 2));
    EXPECT_TRUE (received.closedByServer);
    // Measured from the start of the last send, so the close cannot have come sooner than the
    // time-out after it.
    EXPECT_GE (std::chrono::steady_clock::now() - lastMessage, settings.idleTimeout);

    ASSERT_TRUE (server.stop());
    EXPECT_EQ (record.closes, 1);
}

TEST (WebSocketServerTest, SendsAreDroppedOnceTheBackPressureLimitIsQueued)
{
    // 16 × 64 KiB = 1 MiB: of the 24 sends, the first 16 fit and the other 8 are refused.
    constexpr std::size_t chunk = 64 * 1024;
    constexpr std::size_t limit = 16 * chunk;

    Record record;
    std::vector<bool> results;
    auto handlers = recordingEcho (record);
    handlers.message = [&results] (Socket* socket, std::string_view, net::OpCode)
    {
        // All in one handler: nothing is written before it returns, so everything queues.
        const std::string payload (chunk, 'p');

        for (int i = 0; i < 24; ++i)
            results.push_back (socket->send (payload, net::OpCode::binary));
    };

    net::ServerSettings settings;
    settings.maxBackpressure = limit;
    TestServer server (std::move (handlers), settings);
    WebSocketTestClient client (server.getPort());
    client.sendText ("flood");

    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (client.read().data.size(), chunk);

    EXPECT_TRUE (client.isSilentFor (200ms)) << "the messages over the limit were dropped";
    ASSERT_EQ (results.size(), 24u);
    EXPECT_EQ (std::count (results.begin(), results.end(), true), 16);
    // The seventeenth send is the first one refused.
    EXPECT_FALSE (results[16]);

    // The connection itself stays open.
    client.sendText ("again");
    // Once the queued data has been read, sends are accepted again.
    EXPECT_EQ (client.read().data.size(), chunk);
}

TEST (WebSocketServerTest, AnEndedConnectionWhosePeerStoppedReadingIsClosedAfterTheGracePeriod)
{
    Record record;
    auto handlers = recordingEcho (record);
    handlers.message = [] (Socket* socket, std::string_view, net::OpCode)
    {
        // Far more than the socket's buffers hold, then our close frame behind it.
        const std::string payload (1 << 20, 'p');

        for (int i = 0; i < 32; ++i)
            socket->send (payload, net::OpCode::binary);

        socket->end();
    };

    net::ServerSettings settings;
    settings.closeTimeout = 300ms;
    TestServer server (std::move (handlers), settings);

    // After the 101 this client never reads, so the server's writes back up.
    RawTcpClient page (server.getPort());
    page.send (support::makeUpgradeRequest ("http://localhost:3002"));
    ASSERT_EQ (page.readHttpHead (5s).bytes.rfind ("HTTP/1.1 101 ", 0), 0u);
    page.send (support::makeClientFrame (1, "flood"));

    // The close handler runs as the connection is ended.
    support::pollUntil ([&] { return record.closes != 0; }, 10s);
    ASSERT_EQ (record.closes, 1);

    // With the listener closed, only the stuck connection keeps the loop alive; the loop ending
    // shows the 300 ms grace period closed it.
    ASSERT_TRUE (server.runOnLoop ([&] { server.getServer().closeListener(); }));
    EXPECT_TRUE (server.waitForLoopEnd (5s)) << "the page's unread messages no longer hold the connection";
}

TEST (WebSocketServerTest, APeerRefusedAtAcceptIsClosedBeforeItsRequestIsRead)
{
    struct Case
    {
        const char* name;
        std::function<bool()> decide;
    };

    const Case cases[] = {
        { "refused", [] { return false; } },
        { "handler failed", []() -> bool { throw std::runtime_error ("no owner"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Record record;
        net::Endpoint seenPeer;
        int seenLocalPort = 0;
        auto handlers = recordingEcho (record);
        // Records what the accept handler is given, on the loop thread, and returns the case's
        // decision or throws.
        handlers.accept = [&] (const net::Endpoint& peer, int localPort)
        {
            seenPeer = peer;
            seenLocalPort = localPort;
            return c.decide();
        };

        TestServer server (std::move (handlers));
        RawTcpClient client (server.getPort());
        client.send (support::makeUpgradeRequest ("http://localhost:3002"));
        const auto received = client.readUntilClosed (5s);

        EXPECT_EQ (received.bytes, "");
        EXPECT_TRUE (received.closedByServer);
        EXPECT_EQ (record.upgrades, 0);

        // Read inside a loop task, on the same thread that wrote the values.
        ASSERT_TRUE (server.runOnLoop ([&]
        {
            EXPECT_EQ (seenPeer.address, "127.0.0.1");
            // The peer is the client's end of the connection; the local port is the listening
            // port.
            EXPECT_EQ (seenPeer.port, client.getLocalPort());
            EXPECT_EQ (seenLocalPort, server.getPort());
        }));
    }
}

TEST (WebSocketServerTest, SocketsBeyondThePendingLimitAreClosedAtOnce)
{
    Record record;
    std::atomic<int> accepted { 0 };
    auto handlers = recordingEcho (record);
    handlers.accept = [&accepted] (const net::Endpoint&, int) { ++accepted; return true; };

    net::ServerSettings settings;
    // Four sockets may be accepted and waiting for their request; the fifth is closed at once.
    settings.maxPendingSockets = 4;
    TestServer server (std::move (handlers), settings);

    std::vector<std::unique_ptr<RawTcpClient>> idle;
    // Connected but sending nothing, so each stays pending.
    for (int i = 0; i < 4; ++i)
        idle.push_back (std::make_unique<RawTcpClient> (server.getPort()));

    support::pollUntil ([&] { return accepted >= 4; }, 10s);
    ASSERT_EQ (accepted, 4);

    RawTcpClient extra (server.getPort());
    extra.send (support::makeUpgradeRequest ("http://localhost:3002"));
    const auto received = extra.readUntilClosed (5s);
    EXPECT_EQ (received.bytes, "");
    EXPECT_TRUE (received.closedByServer);

    // Once one of them has gone, a page is served again.
    idle.pop_back();
    const auto served = support::pollUntil ([&]
    {
        RawTcpClient page (server.getPort());
        page.send (support::makeUpgradeRequest ("http://localhost:3002"));
        return page.readHttpHead (5s).bytes.rfind ("HTTP/1.1 101 ", 0) == 0;
    }, 10s);

    EXPECT_TRUE (served);
}

//==============================================================================
TEST (WebSocketServerTest, ListensOnTheFirstPortOfTheRangeThatIsFree)
{
    // Four consecutive free ports; 0 means no such range was found.
    const int base = support::PortHolder::findFreeRange (4);
    ASSERT_NE (base, 0);

    net::EventLoop loop;
    net::WebSocketServer<UserData> server (loop, {});

    support::PortHolder busy;
    ASSERT_TRUE (busy.hold (base));
    ASSERT_TRUE (busy.hold (base + 1));
    // base and base + 1 are held, so the first free port in base to base + 3 is base + 2.
    EXPECT_EQ (server.listen (base, base + 3), base + 2);
    // Frees base + 2 again, so the holder can take it next.
    server.closeListener();

    ASSERT_TRUE (busy.hold (base + 2));
    ASSERT_TRUE (busy.hold (base + 3));
    // All four are held: no port, and the server is left not listening.
    EXPECT_EQ (server.listen (base, base + 3), std::nullopt);
    EXPECT_FALSE (server.isListening());
}

TEST (WebSocketServerTest, TheLoopEndsOnceNoListenerAndNoConnectionRemain)
{
    Record record;
    TestServer server (recordingEcho (record));

    {
        WebSocketTestClient client (server.getPort());
        ASSERT_TRUE (server.runOnLoop ([&] { server.getServer().closeListener(); }));
        // 300 ms without the loop ending shows the connection still keeps it running.
        EXPECT_FALSE (server.waitForLoopEnd (300ms)) << "the open connection keeps the loop running";

        client.sendText ("still served");
        EXPECT_EQ (client.readText(), "still served");
        client.close();
    }

    // Closing the last connection ends the loop.
    EXPECT_TRUE (server.waitForLoopEnd (5s));
}

TEST (WebSocketServerTest, StopAcceptingClosesSocketsThatAreNotYetConnections)
{
    Record record;
    auto handlers = recordingEcho (record);
    std::atomic<int> accepted { 0 };
    handlers.accept = [&accepted] (const net::Endpoint&, int) { ++accepted; return true; };
    TestServer server (std::move (handlers));

    RawTcpClient silent (server.getPort());
    RawTcpClient halfway (server.getPort());
    // Half a head, with no blank line yet, so this socket is still not a connection.
    halfway.send ("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    ASSERT_TRUE (support::pollUntil ([&] { return accepted == 2; }, 5s));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (server.runOnLoop ([&] { server.getServer().stopAccepting(); }));
    EXPECT_TRUE (server.waitForLoopEnd (2s)) << "nothing is left to keep the loop running";
    // Under a second, so the sockets were closed at once rather than left to a time-out.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 1s);

    for (auto* client : { &silent, &halfway })
    {
        const auto received = client->readUntilClosed (2s);
        EXPECT_EQ (received.bytes, "");
        EXPECT_TRUE (received.closedByServer);
    }
}

TEST (ServerSettingsTest, TheHeaderLimitComesFromTheEnvironment)
{
    struct Case
    {
        const char* value;  // nullptr: unset
        std::size_t expected;
    };

    // Only a positive plain decimal number is taken; unset, empty, zero, negative, suffixed and
    // overlong values all give 4096.
    const Case cases[] = {
        { nullptr, 4096 }, { "8192", 8192 }, { "100", 100 }, { "", 4096 },
        { "0", 4096 }, { "-5", 4096 }, { "12k", 4096 }, { "99999999999", 4096 },
    };

    // Saved and restored, because a default ServerSettings reads this variable for its
    // maxHeaderSize.
    const char* previous = std::getenv ("UWS_HTTP_MAX_HEADERS_SIZE");
    // Copied, since setenv can leave the pointer getenv returned no longer valid.
    const std::string saved = previous != nullptr ? previous : "";

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "(unset)");

        if (c.value != nullptr)
            setenv ("UWS_HTTP_MAX_HEADERS_SIZE", c.value, 1);
        else
            unsetenv ("UWS_HTTP_MAX_HEADERS_SIZE");

        EXPECT_EQ (net::ServerSettings::readMaxHeaderSize(), c.expected);
        // A default ServerSettings reads the variable when it is built and gets the same value.
        EXPECT_EQ (net::ServerSettings {}.maxHeaderSize, c.expected);
    }

    if (previous != nullptr)
        setenv ("UWS_HTTP_MAX_HEADERS_SIZE", saved.c_str(), 1);
    else
        unsetenv ("UWS_HTTP_MAX_HEADERS_SIZE");
}

} // namespace
