#include "WorkerHarness.h"

#include "support/OtherUserClient.h"
#include "support/RawTcpClient.h"

/*  Who may use a worker: one page, from an allowed origin, holding the worker's bearer token, in a
    browser of this user on this machine. Everyone else meets a closed socket, a 403, or a close
    frame, and the worker keeps waiting for its page.
*/
namespace worker_test
{
namespace
{

const std::string token = makeToken ('7');
const std::string emptyCloseFrame = support::makeServerFrame (8, {});

std::string answerTo (int port, const std::string& request)
{
    support::RawTcpClient client (port);
    client.send (request);
    const auto received = client.readUntilClosed (5s);
    EXPECT_TRUE (received.closedByServer);
    return received.bytes;
}

std::string statusLineOf (const std::string& answer)
{
    return answer.substr (0, answer.find ("\r\n"));
}

class WorkerAdmissionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Startup startup;
        startup.bearerToken = token;
        ASSERT_TRUE (worker.start (folder, startup)) << folder.readOutput();
    }

    WorkerFolder folder;
    StartedWorker worker;
};

TEST_F (WorkerAdmissionTest, RefusesRequestsWithoutAllowedOriginOrTokenAndStillAdmitsThePage)
{
    struct Case
    {
        const char* name;
        std::string request;
        std::string answer;   // the status line; empty: not a single byte
    };

    const std::string forbidden = "HTTP/1.1 403 Forbidden";
    const auto offer = "access_token, " + token;

    const Case cases[] {
        { "no origin", support::makeUpgradeRequest ("", offer), "" },
        { "foreign origin", support::makeUpgradeRequest ("https://derido.quorvel.com.example", offer), "" },
        { "origin with a trailing slash", support::makeUpgradeRequest ("http://localhost:3002/", offer), "" },
        { "no subprotocol", support::makeUpgradeRequest (allowedOrigin), forbidden },
        { "wrong token", support::makeUpgradeRequest (allowedOrigin, "access_token, " + makeToken ('8')), forbidden },
        { "token in capitals", support::makeUpgradeRequest (allowedOrigin, "access_token, " + makeToken ('A')), forbidden },
        { "access_token alone", support::makeUpgradeRequest (allowedOrigin, "access_token"), forbidden },
        { "token alone", support::makeUpgradeRequest (allowedOrigin, token), forbidden },
        { "blank before the comma", support::makeUpgradeRequest (allowedOrigin, "access_token ," + token), forbidden },
        { "token cut short", support::makeUpgradeRequest (allowedOrigin, "access_token, " + token.substr (1)), forbidden },
        { "plain HTTP request", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:3002\r\n\r\n", "" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        const auto answer = answerTo (worker.port, test.request);

        if (test.answer.empty())
            EXPECT_EQ (answer, "");
        else
            EXPECT_EQ (statusLineOf (answer), test.answer) << answer;
    }

    auto page = connectPage (worker.port, token);
    EXPECT_EQ (page->getAcceptedSubprotocol(), "access_token");
    page->sendText (R"({"op":"scanPlugins"})");
    EXPECT_EQ (page->readText(), R"({"error":"Operation must be handled by host"})");
}

TEST_F (WorkerAdmissionTest, AnswersOnlyTheProtocolNameNeverTheToken)
{
    support::RawTcpClient client (worker.port);
    client.send (support::makeUpgradeRequest (allowedOrigin, token + ",access_token", "/some/nested/path"));
    const auto head = client.readHttpHead (5s).bytes;

    EXPECT_EQ (statusLineOf (head), "HTTP/1.1 101 Switching Protocols") << head;
    EXPECT_NE (head.find ("access_token"), std::string::npos) << head;
    EXPECT_EQ (head.find (token), std::string::npos) << head;
}

TEST_F (WorkerAdmissionTest, AdmitsOnePageThenClosesItsListeningSocket)
{
    // A second connection already accepted, whose request completes only after the page is in.
    support::RawTcpClient late (worker.port);
    const auto lateRequest = support::makeUpgradeRequest (allowedOrigin, "access_token, " + token);
    late.send (lateRequest.substr (0, lateRequest.size() / 2));

    auto page = connectPage (worker.port, token);

    late.send (lateRequest.substr (lateRequest.size() / 2));
    const auto answer = late.readUntilClosed (5s).bytes;
    ASSERT_EQ (statusLineOf (answer), "HTTP/1.1 101 Switching Protocols");
    EXPECT_TRUE (answer.ends_with ("\r\n\r\n" + emptyCloseFrame)) << answer;

    // Nobody listens any more.
    EXPECT_THROW (support::RawTcpClient { worker.port }, std::runtime_error);

    // The page is unaffected.
    page->sendText (R"({"op":"listInstanceParameters"})");
    EXPECT_TRUE (page->isSilentFor (300ms));
    page->sendText (R"({"op":"closeEditor"})");
    EXPECT_EQ (page->readText(), R"({"error":"No plugin instance"})");
}

TEST_F (WorkerAdmissionTest, ASocketThatConnectedBeforeThePageIsNeverAdmittedAndTheWorkerQuitsWhenThePageLeaves)
{
    // Connected while the listener was still open; its upgrade request comes after the page left.
    support::RawTcpClient late (worker.port);

    auto page = connectPage (worker.port, token);
    page->close();

    // The page's end ends every other socket too: the loop runs dry at once, not when the late
    // socket's request times out.
    const auto left = std::chrono::steady_clock::now();
    EXPECT_EQ (worker.coordinator.waitForExit (20s), 0) << folder.readOutput();
    EXPECT_LT (std::chrono::steady_clock::now() - left, 5s);

    // Whatever reaches it, it is never a live connection: at most the handshake and a close frame.
    try
    {
        late.send (support::makeUpgradeRequest (allowedOrigin, "access_token, " + token));
    }
    catch (const std::runtime_error&)
    {
        // Already closed by the worker.
    }

    const auto received = late.readUntilClosed (5s);
    EXPECT_TRUE (received.closedByServer);

    if (! received.bytes.empty())
    {
        EXPECT_EQ (statusLineOf (received.bytes), "HTTP/1.1 101 Switching Protocols") << received.bytes;
        EXPECT_TRUE (received.bytes.ends_with ("\r\n\r\n" + emptyCloseFrame)) << received.bytes;
    }
}

TEST_F (WorkerAdmissionTest, ClosesAnotherUsersConnectionAtAcceptAndWaitsForItsPage)
{
    if (! support::OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root and setpriv";

    support::OtherUserClient::Options options;
    options.serverPort = worker.port;
    options.request = support::makeUpgradeRequest (allowedOrigin, "access_token, " + token);
    support::OtherUserClient stranger (options);
    const auto received = stranger.takeReceived();

    EXPECT_EQ (received, "") << "closed before its request, token and all, was read";

    auto page = connectPage (worker.port, token);
    EXPECT_EQ (page->getAcceptedSubprotocol(), "access_token");
}

} // namespace
} // namespace worker_test
