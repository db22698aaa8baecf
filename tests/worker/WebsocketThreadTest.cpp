/*
 * Runs a WebsocketThread inside the test process, with ThrowingFormat as its only plug-in format
 * and settings that list only the Throwing type. Tests inject a throwing plug-in or a failing
 * engine creation through Options. The server's callbacks record into Reports under its mutex, and
 * the test thread polls those records with runMessageLoopUntil, which also runs the work posted to
 * the message thread. Each fixture test calls makeServer and then, mostly, connect and instantiate
 * in that order. The last test only checks the realtime options derived from block size and sample
 * rate.
 */
#include "BlockFrames.h"
#include "ThrowingPlugin.h"
#include "WorkerHarness.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"
#include "support/MessageLoop.h"
#include "worker/WebsocketThread.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

/*  The worker's server in this process, where a test can hand it a plug-in format of its own and
    make the engine's creation fail: the faults a real plug-in or a real system produces only
    rarely. This thread is the message thread, pumped while the test waits.
*/
namespace worker_test
{
namespace
{

/** What the server told the worker, from whichever thread. */
struct Reports
{
    // Guards every field: callbacks may write from the server thread while the test thread reads.
    std::mutex mutex;
    std::vector<int> ports;
    int accepted = 0;
    int stopped = 0;
    int notForeground = 0;
    std::vector<std::string> trustQueries;

    // Runs reader with the mutex held and returns its result; callbacks and tests both go through
    // it. A reader must not call read again, since std::mutex is not recursive.
    template <typename Read>
    auto read (Read&& reader)
    {
        const std::lock_guard lock (mutex);
        return reader (*this);
    }
};

using support::runMessageLoopUntil;

class WebsocketThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PluginListsByArchitecture lists;
        lists["native"] = std::make_unique<PluginList>();
        lists["native"]->addType (ThrowingProcessor::describe());
        // The list is stored under the "native" key, the same architecture makeServer puts in the
        // startup.
        settings.setValue (pluginListsSettingKey, createPluginListsXml (lists).get());
    }

    void TearDown() override
    {
        // The client is dropped before the server it is connected to.
        page.reset();
        server.reset();
    }

    void makeServer (WebsocketThread::Options options = {})
    {
        // This replaces any pluginFormats the caller set, so every server here knows the Throwing
        // format.
        options.pluginFormats = [] (juce::AudioPluginFormatManager& formats) { formats.addFormat (new ThrowingFormat()); };

        WorkerPipeMessages::WorkerStartup startup;
        startup.bufferSize = 128;
        startup.sampleRate = 48000;
        startup.bearerToken = platform::SecretString (makeToken());
        // The foreign key in the trust test is made from a different seed, so its states are not
        // signed with this worker's key.
        startup.keySeed = platform::SecretString (seedOf ('\x11'));
        startup.architecture = "native";

        WebsocketThread::Callbacks callbacks;
        callbacks.onListening = [this] (int port) { reports.read ([port] (Reports& r) { r.ports.push_back (port); return 0; }); };
        callbacks.onClientAccepted = [this] { reports.read ([] (Reports& r) { return ++r.accepted; }); };
        callbacks.onStopped = [this] { reports.read ([] (Reports& r) { return ++r.stopped; }); };
        callbacks.onTrustQuery = [this] (const std::string_view& key) { reports.read ([key] (Reports& r) { r.trustQueries.emplace_back (key); return 0; }); };
        // Counts only reports that the process is not in front; a report that it is in front adds
        // 0.
        callbacks.onForegroundChanged = [this] (bool isInFront) { reports.read ([isInFront] (Reports& r) { return r.notForeground += isInFront ? 0 : 1; }); };
        callbacks.onKeyboardEnabledRequest = [] (bool) {};

        server = std::make_unique<WebsocketThread> (std::move (startup), settings, std::move (callbacks), std::move (options));
    }

    /** Starts the server and connects the page. */
    void connect()
    {
        // Any start result other than failed is accepted.
        ASSERT_NE (server->start(), platform::RealtimeThreadStart::failed);
        // Pumps the message loop for up to 10s until onListening has reported a port; the page
        // connects to the first one.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return reports.read ([] (Reports& r) { return ! r.ports.empty(); }); }, 10s));
        page = connectPage (reports.read ([] (Reports& r) { return r.ports.front(); }));
    }

    /** The next message, pumping the message loop while it waits. */
    support::WebSocketTestClient::Message next()
    {
        // Checking in 5ms slices keeps the message loop pumped between checks; false after 10s
        // throws rather than reading from a silent socket.
        if (! runMessageLoopUntil ([this] { return ! page->isSilentFor (5ms); }, 10s))
            throw std::runtime_error ("no message from the server");

        return page->read();
    }

    std::string nextText()
    {
        const auto message = next();
        EXPECT_TRUE (message.isText);
        return message.data;
    }

    void instantiate()
    {
        page->sendText (R"({"op":"instantiatePlugin","pluginIdentifier":"throwing"})");
        // The whole text is compared, so the loaded event must carry no other field.
        ASSERT_EQ (nextText(), R"({"event":"loaded"})");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::PropertySet settings;
    Reports reports;
    std::unique_ptr<WebsocketThread> server;
    std::unique_ptr<support::WebSocketTestClient> page;
};

TEST_F (WebsocketThreadTest, AnExceptionOfAnyTypeFromThePluginIsAnsweredAndTheServerGoesOn)
{
    makeServer();
    connect();
    instantiate();

    struct Case
    {
        float firstSample;
        std::string error;
    };

    // An int has no what(), so the server answers with its own unknownExceptionText; the
    // logic_error's message is passed on unchanged.
    const Case cases[] {
        { throwIntMarker, WebsocketThread::unknownExceptionText },
        { throwLogicErrorMarker, logicErrorText },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.error);
        Block block;
        block.left = rampSamples (128);
        block.right = rampSamples (128);
        // ThrowingProcessor decides only by the first left sample.
        block.left[0] = test.firstSample;
        page->sendBinary (block.toFrame());
        EXPECT_EQ (nextText(), nlohmann::json ({ { "error", test.error } }).dump());

        // The block after the throw must still come back as binary; the Throwing processor passes
        // its input through, so 0.5 returns in the first left sample.
        block.left[0] = 0.5f;
        page->sendBinary (block.toFrame());
        const auto reply = next();
        ASSERT_FALSE (reply.isText) << reply.data;
        EXPECT_EQ (readReply (reply.data, 128).left[0], 0.5f);
    }
}

TEST_F (WebsocketThreadTest, AFailedCreationLeavesTheTrustQueryForTheNextEngine)
{
    int creations = 0;
    WebsocketThread::Options options;
    options.beforeCreatingEngine = [&creations]
    {
        // Only the first creation throws; its message reaches the page as the error, and the
        // second instantiate succeeds.
        if (++creations == 1)
            throw std::runtime_error ("no engine this time");
    };

    makeServer (std::move (options));
    connect();

    page->sendText (R"({"op":"instantiatePlugin","pluginIdentifier":"throwing"})");
    EXPECT_EQ (nextText(), R"({"error":"no engine this time"})");
    instantiate();

    // A state signed by a key the engine's trust store lacks: the host must be asked.
    const auto foreignSeed = seedOf ('\x22');
    const StateIntegrity::SigningContext foreign (foreignSeed.data(), foreignSeed.size());
    const auto blob = StateIntegrity::SignedState::sign (foreign, "a state from elsewhere");
    page->sendText (nlohmann::json ({ { "op", "loadState" }, { "encodedState", base64Of (blob) } }).dump());

    const auto& key = foreign.getPublicKey();
    EXPECT_TRUE (runMessageLoopUntil ([this] { return reports.read ([] (Reports& r) { return ! r.trustQueries.empty(); }); }, 10s));
    // Exactly one query reaches the callback, holding the foreign public key's raw bytes, even
    // though the first engine creation failed.
    EXPECT_EQ (reports.read ([] (Reports& r) { return r.trustQueries; }), std::vector<std::string> { std::string (key.begin(), key.end()) });
}

TEST_F (WebsocketThreadTest, AStopBeforeTheListenStepMeansTheServerNeverListens)
{
    makeServer();
    // The stop is requested before start, so the thread exits without listening: onStopped fires
    // once and no port is reported.
    server->requestStop();
    ASSERT_NE (server->start(), platform::RealtimeThreadStart::failed);

    EXPECT_TRUE (runMessageLoopUntil ([this] { return reports.read ([] (Reports& r) { return r.stopped == 1; }); }, 10s));
    EXPECT_TRUE (server->waitForThreadToExit (5000));
    EXPECT_TRUE (reports.read ([] (Reports& r) { return r.ports.empty(); }));
}

TEST_F (WebsocketThreadTest, AStopWhileServingDropsThePageWithoutACloseFrame)
{
    makeServer();
    connect();
    instantiate();

    server->requestStop();
    // The server drops the connection instead of closing the WebSocket handshake, so no close
    // frame arrives.
    const auto close = page->waitForClose (5s);

    EXPECT_FALSE (close.closeFrameReceived);
    EXPECT_TRUE (server->waitForThreadToExit (5000));
    EXPECT_EQ (reports.read ([] (Reports& r) { return r.stopped; }), 1);
    EXPECT_EQ (reports.read ([] (Reports& r) { return r.accepted; }), 1);
}

TEST_F (WebsocketThreadTest, AnEngineBuildThatComesAfterTheServerHasGoneBuildsNothing)
{
    std::atomic<bool> creationAsked { false };
    WebsocketThread::Options options;
    options.beforeCreatingEngine = [&creationAsked] { creationAsked = true; };

    makeServer (std::move (options));
    connect();

    // The message loop is not pumped, so the build waits in the message queue while the server
    // thread waits for it, until the stop ends that wait.
    page->sendText (R"({"op":"instantiatePlugin","pluginIdentifier":"throwing"})");
    // Waits on the atomic flag without pumping the message loop, as the comment above requires;
    // the flag is atomic because beforeCreatingEngine may run on another thread.
    const auto askedBy = std::chrono::steady_clock::now() + 10s;
    while (! creationAsked && std::chrono::steady_clock::now() < askedBy)
        std::this_thread::sleep_for (1ms);
    ASSERT_TRUE (creationAsked);

    server->requestStop();
    ASSERT_TRUE (server->waitForThreadToExit (5000));
    // The WebsocketThread is destroyed before the queued build gets a chance to run.
    server.reset();

    // Runs every message posted before this one, the build among them.
    bool drained = false;
    // callAsync queues behind every earlier message, so once drained is true the build has run.
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (runMessageLoopUntil ([&drained] { return drained; }, 10s));

    // An engine made now would call the worker back as it is destroyed, and that worker is gone.
    EXPECT_EQ (reports.read ([] (Reports& r) { return r.notForeground; }), 0);
}

TEST (WebsocketThreadRealtimeTest, TheThreadsPeriodIsOneBlockAndItsWorkAtMostHalfOfItUpTo30Ms)
{
    struct Case
    {
        int bufferSize, sampleRate;
        double periodMs, maximumProcessingMs;
    };

    // 512 samples at 48000 Hz last 10.667ms, and half of that is 5.333. 128 at 44100 last 2.902ms,
    // and half is 1.451. 4096 at 44100 last 92.88ms, whose half, 46.44, is capped at 30.
    const Case cases[] {
        { 512, 48000, 10.0 + 2.0 / 3.0, 5.0 + 1.0 / 3.0 },
        { 128, 44100, 1000.0 * 128 / 44100, 500.0 * 128 / 44100 },
        { 4096, 44100, 1000.0 * 4096 / 44100, 30.0 },
    };

    for (const auto& test : cases)
    {
        const auto options = WebsocketThread::getRealtimeOptions (test.bufferSize, test.sampleRate);
        // The priority is the same, 5, whatever the block size and rate.
        EXPECT_EQ (options.priority, 5);
        EXPECT_NEAR (options.periodMs, test.periodMs, 1e-9) << test.bufferSize << " at " << test.sampleRate;
        EXPECT_NEAR (options.maximumProcessingMs, test.maximumProcessingMs, 1e-9) << test.bufferSize << " at " << test.sampleRate;
    }
}

} // namespace
} // namespace worker_test
