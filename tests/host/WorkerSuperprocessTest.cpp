/*
 * Tests the host's worker handle, WorkerSuperprocess, in two ways. Some tests feed it raw pipe
 * messages and loss events directly and check which callbacks fire. Others launch real child
 * processes with it. Reports records every callback as a text line under a mutex, so a test can
 * compare the ordered list with take() or poll for a report that arrives from another thread with
 * waitFor(). The process fixture runs JUCE's GUI runtime for each test, and at tear-down it
 * requires that no child carrying the worker argument is still running.
 */
#include "host/MessageThreadTasks.h"
#include "host/WorkerStartup.h"
#include "host/WorkerSupervision.h"
#include "integrity/TrustStore.h"
#include "protocol/WorkerPipeMessages.h"

#include "RecordingWorker.h"
#include "support/ChildProcesses.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// Marks worker children on their command line; findChildProcesses and waitUntilNoChildProcesses
// are given it to pick those children out from any others.
const std::string workerArgument = std::string ("--") + WorkerPipeMessages::workerCommandLineId + ":";

/** Everything a worker handle reported, in order: "started 9020", "failed", "foreground 1",
    "trust 32", "keyboard 0", "lost". Callbacks come from several threads. */
class Reports
{
public:
    // Each callback appends one line built from its arguments. The trust callback records only the
    // key's length, so a decoded 32-byte key becomes "trust 32". The lambdas capture this, so a
    // Reports must outlive every handle built from its callbacks.
    WorkerSuperprocess::Callbacks callbacks()
    {
        return {
            .onStarted = [this] (int port) { add ("started " + std::to_string (port)); },
            .onForegroundChanged = [this] { add ("foreground changed"); },
            .onConnectionLost = [this] (WorkerSuperprocess*) { add ("lost"); },
            .onTrustQuery = [this] (const std::string_view& key) { add ("trust " + std::to_string (key.size())); },
            .onKeyboardEnabled = [this] (bool enabled) { add (enabled ? "keyboard 1" : "keyboard 0"); },
            .onStartFailed = [this] { add ("failed"); },
        };
    }

    // Hands back everything recorded so far and leaves the list empty, so the next call sees only
    // later reports.
    std::vector<std::string> take()
    {
        const std::lock_guard lock (mutex);
        return std::exchange (lines, {});
    }

    // Polls every 10 ms until a recorded line matches or the timeout passes, and returns false on
    // timeout. It removes nothing, so a later take() still includes the matched line.
    bool waitFor (const std::string& line, std::chrono::milliseconds timeout = 20s)
    {
        return support::pollUntil ([&]
        {
            const std::lock_guard lock (mutex);
            // Matches by prefix: rfind (line, 0) == 0 holds only when seen starts with line, so
            // waitFor ("started ") accepts any port.
            return std::any_of (lines.begin(), lines.end(), [&] (const auto& seen) { return seen.rfind (line, 0) == 0; });
        }, timeout, 10ms);
    }

private:
    void add (std::string line)
    {
        const std::lock_guard lock (mutex);
        lines.push_back (std::move (line));
    }

    std::mutex mutex;
    std::vector<std::string> lines;
};

// Copies exactly the characters with no terminating zero, so an empty string gives an empty block.
juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

// Thirty-two bytes in Base64, so the trust-query row can expect "trust 32" once the handle decodes
// it.
const std::string keyBase64 = juce::Base64::toBase64 (std::string (32, '\x5a').data(), 32).toStdString();

TEST (WorkerSuperprocessMessages, EachReportReachesItsCallbackAndAnythingElseNobody)
{
    struct Case
    {
        const char* name;
        std::string message;
        std::vector<std::string> reported;
        bool foreground = false;
    };

    // Each row gives the raw message, the reports it must produce in order (an empty list means no
    // callback), and the foreground state afterwards. "9021xyz" is read as 9021, stopping at the
    // first non-digit. "abc" is read like 0, and port 0 is not reported. A foreground message
    // always reports a change, but only "1" or "yes" leaves the worker in front. Four Base64
    // characters decode to three bytes, hence "trust 3". ShouldStayOnTop goes from host to worker,
    // so the handle ignores it.
    const Case cases[] = {
        { "port", R"(<WorkerSubprocessStarted port="9020"/>)", { "started 9020" } },
        { "port with a tail, as atoi reads it", R"(<WorkerSubprocessStarted port="9021xyz"/>)", { "started 9021" } },
        { "port 0", R"(<WorkerSubprocessStarted port="0"/>)", {} },
        { "port that is no number", R"(<WorkerSubprocessStarted port="abc"/>)", {} },
        { "port missing", R"(<WorkerSubprocessStarted/>)", {} },
        { "negative port", R"(<WorkerSubprocessStarted port="-5"/>)", {} },
        { "port beyond the range", R"(<WorkerSubprocessStarted port="99999999999"/>)", {} },
        { "tag in other letter case", R"(<workersubprocessstarted port="9020"/>)", {} },
        { "in front", R"(<WorkerSubprocessForegroundChanged foreground="1"/>)", { "foreground changed" }, true },
        { "in front, as yes", R"(<WorkerSubprocessForegroundChanged foreground="yes"/>)", { "foreground changed" }, true },
        { "behind, as no", R"(<WorkerSubprocessForegroundChanged foreground="no"/>)", { "foreground changed" }, false },
        { "foreground missing", R"(<WorkerSubprocessForegroundChanged/>)", { "foreground changed" }, false },
        { "trust query", "<WorkerSubprocessTrustQuery publicKey=\"" + keyBase64 + "\"/>", { "trust 32" } },
        { "trust query without a key", R"(<WorkerSubprocessTrustQuery/>)", { "trust 0" } },
        { "trust query with a short key", R"(<WorkerSubprocessTrustQuery publicKey="AAAA"/>)", { "trust 3" } },
        { "keyboard on", R"(<WorkerKeyboardEnabled value="1"/>)", { "keyboard 1" } },
        { "keyboard off", R"(<WorkerKeyboardEnabled value="0"/>)", { "keyboard 0" } },
        { "a message for the worker", R"(<ShouldStayOnTop value="1"/>)", {} },
        { "not XML", "not xml at all", {} },
        { "XML the reader would loop on", R"(<WorkerSubprocessStarted port="9020">x<?p?>y</WorkerSubprocessStarted>)", {} },
        { "XML cut short inside a reference", R"(<WorkerSubprocessStarted port="9020&#X)", {} },
        { "a port followed by bytes that are no UTF-8", "<WorkerSubprocessStarted port=\"9020\"/>\xff", {} },
        { "empty", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new Reports and handle for every row, so nothing carries over between rows. Because
        // reports is declared first, it is destroyed after the handle that uses its callbacks.
        Reports reports;
        WorkerSuperprocess worker (reports.callbacks());
        worker.handleMessageFromWorker (bytesOf (c.message));
        EXPECT_EQ (reports.take(), c.reported);
        EXPECT_EQ (worker.isForeground(), c.foreground);
    }
}

TEST (WorkerSuperprocessMessages, ThePageHearsOnceThatTheWorkerStartedOrThatItFailed)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> events;   // a message, or "lost"
        std::vector<std::string> reported;
    };

    const std::string started9020 = R"(<WorkerSubprocessStarted port="9020"/>)";
    const std::string started9030 = R"(<WorkerSubprocessStarted port="9030"/>)";
    const std::string startedZero = R"(<WorkerSubprocessStarted port="0"/>)";

    // Traces: a second start report is ignored. Port 0 does not count as a start, so 9030 becomes
    // the first. A loss before any start reports "failed" and then "lost". A second loss reports
    // "lost" again, but "failed" never repeats.
    const Case cases[] = {
        { "two reports", { started9020, started9030 }, { "started 9020" } },
        { "port 0 first", { startedZero, started9030 }, { "started 9030" } },
        { "lost after the report", { started9020, "lost" }, { "started 9020", "lost" } },
        { "lost before any report", { "lost", started9020 }, { "failed", "lost" } },
        { "lost twice", { "lost", "lost" }, { "failed", "lost", "lost" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Reports reports;
        WorkerSuperprocess worker (reports.callbacks());

        for (const auto& event : c.events)
        {
            if (event == "lost")
                worker.handleConnectionLost();
            else
                worker.handleMessageFromWorker (bytesOf (event));
        }

        EXPECT_EQ (reports.take(), c.reported);
        // The handle counts as lost exactly when the row contains at least one loss event.
        EXPECT_EQ (worker.hasLostConnection(), std::find (c.events.begin(), c.events.end(), "lost") != c.events.end());
    }
}

// RecordingWorker logs each message the host side sends as "name Tag value". This checks the
// host-to-worker encoding, including the trust store carried as single-line XML.
TEST (WorkerSuperprocessMessages, TheWorkerReadsWhatTheHostSends)
{
    WorkerMessageLog log;
    RecordingWorker worker ("w", log);

    StateIntegrity::TrustStore store;
    store[StateIntegrity::PublicKey { 1, 2, 3 }] = 0;
    const auto storeXml = StateIntegrity::writeTrustStoreXml (store);

    worker.sendShouldStayOnTop (true);
    worker.sendShouldStayOnTop (false);
    worker.sendKeyboardEnabled (false);
    worker.sendTrustResolution (storeXml.get());

    // Base64 of the key's 32 bytes, the form the expected PublicKey attribute takes in the XML.
    const auto keyText = juce::Base64::toBase64 (StateIntegrity::PublicKey { 1, 2, 3 }.data(), 32).toStdString();
    EXPECT_EQ (log.take(), (std::vector<std::string> {
                               "w ShouldStayOnTop 1",
                               "w ShouldStayOnTop 0",
                               "w KeyboardEnabled 0",
                               "w TrustResolution <TrustStore><PublicKey value=\"" + keyText + "\" trust=\"0\"/></TrustStore>",
                           }));
}

/** Worker handles with real children: the program itself, or one that never connects. */
class WorkerSuperprocessProcessTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Waits up to 10 s for the worker children to go, so every test must end or kill each
        // worker it started.
        EXPECT_TRUE (support::waitUntilNoChildProcesses (getpid(), workerArgument, 10s)) << "a worker child was left running";
    }

    static platform::SecretString startupMessage()
    {
        ClientStartWorkerMessage request;
        request.bufferSize = 128;
        request.sampleRate = 48000;
        request.architecture = "native";
        // Built from a native request plus a 64-character and a 32-byte fixed filler argument.
        return makeWorkerStartupMessage (request, std::string (64, 'c'), std::string (32, '\x33'));
    }

    // Keeps JUCE's GUI runtime up for the fixture's lifetime. Members are destroyed in reverse
    // order, so reports goes before the runtime.
    juce::ScopedJuceInitialiser_GUI juce;
    Reports reports;
};

TEST_F (WorkerSuperprocessProcessTest, AWorkerThatNeverConnectsFailsItsStartAndCountsAsLost)
{
    WorkerSuperprocess worker (reports.callbacks());

    // /bin/false ends at once and never opens its pipe. The pipe may also report itself lost
    // while the launch waits; either way the start fails once, first.
    worker.launch (juce::File ("/bin/false"), "native", startupMessage());
    // launch returns only after the attempt has resolved. The child exits at once, so the handle
    // is already lost.
    EXPECT_TRUE (worker.hasLostConnection());
    auto reported = reports.take();
    ASSERT_FALSE (reported.empty());
    // Whatever the timing, the failure must come first and only once. The pipe's own loss may add
    // at most one "lost".
    EXPECT_EQ (reported.front(), "failed");
    EXPECT_EQ (std::count (reported.begin(), reported.end(), "failed"), 1);
    EXPECT_LE (std::count (reported.begin(), reported.end(), "lost"), 1);

    // Another architecture starts nothing at all.

    WorkerSuperprocess otherArchitecture (reports.callbacks());
    // An architecture other than the one the test configures starts no process. It reports only
    // "failed", with no "lost", yet still counts as lost.
    otherArchitecture.launch (juce::File (DERIDO_EXECUTABLE), "x86_64", startupMessage());
    EXPECT_TRUE (otherArchitecture.hasLostConnection());
    EXPECT_EQ (reports.take(), std::vector<std::string> { "failed" });
}

TEST_F (WorkerSuperprocessProcessTest, ThePageGetsTheTokenAndPortOrAnErrorReply)
{
    MessageThreadTasks tasks;
    const std::string seed;
    // WorkerSupervision's callbacks turn handle events into JSON replies sent to the given
    // RecordingSend. tasks.poster() queues work for the message thread.
    WorkerSupervision supervision ({ .postToMessageThread = tasks.poster(),
                                     .onWorkersChanged = [] {},
                                     .onTrustQuery = {},
                                     .signingKeySeed = seed,
                                     .architectures = { "native" } });
    const auto token = std::make_shared<const platform::SecretString> (std::string (64, 'e'));

    auto started = std::make_shared<RecordingSend>();
    WorkerSuperprocess reporting (supervision.makeWorkerCallbacks (started, token));
    reporting.handleMessageFromWorker (bytesOf (R"(<WorkerSubprocessStarted port="9031"/>)"));
    reporting.handleMessageFromWorker (bytesOf (R"(<WorkerSubprocessStarted port="9032"/>)"));
    reporting.handleConnectionLost();
    // Two start reports and a loss produce one reply only: the first port with the bearer token.
    // Keys appear as compact JSON.
    EXPECT_EQ (started->messages(), std::vector<std::string> { "{\"bearerToken\":\"" + std::string (64, 'e') + "\",\"port\":9031}" });

    auto failed = std::make_shared<RecordingSend>();
    WorkerSuperprocess neverStarted (supervision.makeWorkerCallbacks (failed, token));
    neverStarted.launch (juce::File (DERIDO_EXECUTABLE), "x86_64", startupMessage());
    // A launch that starts nothing is answered with the error reply alone.
    EXPECT_EQ (failed->messages(), std::vector<std::string> { R"({"error":"Worker process failed to start"})" });
}

TEST_F (WorkerSuperprocessProcessTest, AWorkerThatRefusesItsStartUpFailsItsStartBeforeItIsLost)
{
    WorkerSuperprocess worker (reports.callbacks());

    // Without a token the worker refuses to start and quits; its pipe closes.
    worker.launch (juce::File (DERIDO_EXECUTABLE), "native", platform::SecretString ("<WorkerSubprocess bufferSize=\"128\" sampleRate=\"48000\"/>"));
    // The child's exit is seen on another thread, so the test waits for the loss before comparing
    // the full order.
    ASSERT_TRUE (reports.waitFor ("lost"));
    EXPECT_EQ (reports.take(), (std::vector<std::string> { "failed", "lost" }));
}

TEST_F (WorkerSuperprocessProcessTest, SendsToAWorkerThatDiedReturnAtOnce)
{
    WorkerSuperprocess worker (reports.callbacks());
    worker.launch (juce::File (DERIDO_EXECUTABLE), "native", startupMessage());
    // Matches any port, because the worker picks its own.
    ASSERT_TRUE (reports.waitFor ("started ")) << "the worker did not report its port";

    // Exactly one worker child must exist, so the kill hits the one this handle launched. The
    // sleep lets it die before the sends.
    const auto children = support::findChildProcesses (getpid(), workerArgument);
    ASSERT_EQ (children.size(), 1u);
    ASSERT_EQ (::kill (children.front(), SIGKILL), 0);
    std::this_thread::sleep_for (100ms);

    // Broadcasts on the message thread go on before the loss is seen, and must not wait.
    const auto before = std::chrono::steady_clock::now();

    // The 100 sends together must finish within 500 ms, so a send to a dead pipe may not block.
    for (int i = 0; i < 100; ++i)
        worker.sendShouldStayOnTop (i % 2 == 0);

    EXPECT_LT (std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_TRUE (reports.waitFor ("lost"));

    const auto reported = reports.take();
    // A worker that had started never reports "failed" when it dies, and its loss is reported
    // exactly once.
    EXPECT_EQ (std::count (reported.begin(), reported.end(), "failed"), 0);
    EXPECT_EQ (std::count (reported.begin(), reported.end(), "lost"), 1);
}

} // namespace
