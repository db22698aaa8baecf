#include "PageSession.h"

#include "support/PortHolder.h"
#include "support/ScopedEnvironmentVariable.h"
#include "worker/WorkerWatchdogTimeout.h"

#include <algorithm>
#include <atomic>
#include <thread>

/*  The worker process as the host meets it: started through the program's own child launch, told
    its start-up values over the pipe, reporting its port once, and quitting on its own when its
    page leaves, when no page comes, or when the host is gone.
*/
namespace worker_test
{
namespace
{

class WorkerProcessTest : public ::testing::Test
{
protected:
    WorkerFolder folder;
};

TEST_F (WorkerProcessTest, ReportsOnePortInRangeAndQuitsWhenItsPageLeaves)
{
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    EXPECT_GE (worker.port, 9020);
    EXPECT_LE (worker.port, 9049);

    auto page = connectPage (worker.port);
    EXPECT_EQ (page->getAcceptedSubprotocol(), "access_token");
    page->close();

    EXPECT_EQ (worker.coordinator.waitForExit (10s), 0) << folder.readOutput();
    EXPECT_FALSE (worker.coordinator.take ("WorkerSubprocessStarted", 0ms).has_value()) << "a second port report";
}

TEST_F (WorkerProcessTest, ListensOnTheFirstFreePort)
{
    support::PortHolder ports;

    for (int port = 9020; port <= 9024; ++port)
        if (! ports.hold (port))
            GTEST_SKIP() << "port " << port << " is used by another program";

    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    EXPECT_EQ (worker.port, 9025);
}

TEST_F (WorkerProcessTest, QuitsWithoutAReportWhenNoPortIsFree)
{
    support::PortHolder ports;

    for (int port = 9020; port <= 9049; ++port)
        if (! ports.hold (port))
            GTEST_SKIP() << "port " << port << " is used by another program";

    WorkerCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch (folder));
    ASSERT_TRUE (coordinator.send (Startup {}));

    // The server stops at once, before the watchdog could matter.
    EXPECT_EQ (coordinator.waitForExit (5s), 0) << folder.readOutput();
    EXPECT_FALSE (coordinator.take ("WorkerSubprocessStarted", 0ms).has_value());
    EXPECT_NE (folder.readOutput().find ("Failed to listen on any port in range"), std::string::npos);
}

TEST_F (WorkerProcessTest, QuitsWhenNoPageConnectsWithinTheWatchdogTime)
{
    // The real 10 s is shortened for this test; the default is checked where it is read.
    const support::ScopedEnvironmentVariable watchdog (workerWatchdogTimeoutVariable, "2000");
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    const auto listening = std::chrono::steady_clock::now();

    ASSERT_EQ (worker.coordinator.waitForExit (20s), 0) << folder.readOutput();
    const auto waited = std::chrono::steady_clock::now() - listening;

    // The watchdog counts from the start-up message, a moment before the port was reported.
    EXPECT_GT (waited, 1500ms);
    EXPECT_LT (waited, 5s);
}

TEST_F (WorkerProcessTest, APageAdmittedInTimeDisarmsTheWatchdogForGood)
{
    // Long enough for the page to connect on a loaded machine, well short of the real 10 s.
    constexpr auto watchdogTime = 4s;
    const support::ScopedEnvironmentVariable watchdog (workerWatchdogTimeoutVariable, "4000");
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    // The watchdog was armed before the port was reported.
    const auto watchdogEnd = std::chrono::steady_clock::now() + watchdogTime;
    auto page = connectPage (worker.port);

    // An armed watchdog would end the worker on its first tick after its time: wait for that
    // end, well past the time, and see none.
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (watchdogEnd + 2s - std::chrono::steady_clock::now());
    EXPECT_FALSE (worker.coordinator.waitForExit (std::max (remaining, 0ms)).has_value());
    EXPECT_FALSE (worker.coordinator.hasExited()) << folder.readOutput();
    page->sendText (R"({"op":"saveState"})");
    EXPECT_EQ (page->readText(), R"({"error":"No plugin instance"})");
}

TEST_F (WorkerProcessTest, ABlockStuckInThePluginEndsTheWorkerWithStatusOneAfterTenSeconds)
{
    juce::VST3PluginFormat format;
    folder.storePluginLists ({ { "native", scanTypes (format, fixtures::gainProcessHangVst3().string()) } });

    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::gainProcessHangVst3().string()), R"({"event":"loaded"})");

    page.client->sendBinary (plainBlock().toFrame());
    const auto sent = std::chrono::steady_clock::now();

    // The page gives up and leaves; the worker is still inside the plug-in.
    page.client.reset();

    EXPECT_EQ (worker.coordinator.waitForExit (30s), 1) << folder.readOutput();
    const auto waited = std::chrono::steady_clock::now() - sent;
    EXPECT_GT (waited, 9500ms);
    EXPECT_LT (waited, 15s);
    EXPECT_NE (folder.readOutput().find ("An audio block did not return from the plug-in in time"), std::string::npos);
}

TEST_F (WorkerProcessTest, QuitsWhenTheHostsPipeIsLost)
{
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    auto page = connectPage (worker.port);

    const auto exitWatch = worker.coordinator.getChildExitWatch();
    worker.coordinator.killWorkerProcess();

    const auto end = exitWatch->waitForEnd (10000);
    ASSERT_TRUE (end.has_value()) << folder.readOutput();
    EXPECT_TRUE (end->exitedNormally());
    EXPECT_EQ (end->exitStatus, 0);
}

TEST_F (WorkerProcessTest, WaitsForItsStartUpMessageUntilThePipeIsLost)
{
    // A watchdog, if one ran before the start-up message, would end the worker within this
    // shortened time; the wait below is twice as long.
    const support::ScopedEnvironmentVariable watchdog (workerWatchdogTimeoutVariable, "2000");
    WorkerCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch (folder));

    // No start-up message: no server, no watchdog; the worker waits for its host.
    EXPECT_FALSE (coordinator.waitForExit (4s).has_value()) << folder.readOutput();
    EXPECT_TRUE (coordinator.pending().empty());

    const auto exitWatch = coordinator.getChildExitWatch();
    coordinator.killWorkerProcess();
    const auto end = exitWatch->waitForEnd (10000);
    ASSERT_TRUE (end.has_value());
    EXPECT_EQ (end->exitStatus, 0);
}

TEST_F (WorkerProcessTest, RefusesStartUpValuesItCannotServeAndQuits)
{
    struct Case
    {
        const char* name;
        juce::String message;
        bool starts;
    };

    const auto startup = [] (auto change)
    {
        Startup values;
        change (values);
        return values.toXml();
    };

    const Case cases[] {
        { "no token", startup ([] (Startup& s) { s.bearerToken.clear(); }), false },
        { "no sample rate", startup ([] (Startup& s) { s.sampleRate.clear(); }), false },
        { "sample rate 0", startup ([] (Startup& s) { s.sampleRate = "0"; }), false },
        { "negative sample rate", startup ([] (Startup& s) { s.sampleRate = "-48000"; }), false },
        { "block size 0", startup ([] (Startup& s) { s.bufferSize = "0"; }), false },
        { "negative block size", startup ([] (Startup& s) { s.bufferSize = "-128"; }), false },
        { "block size 4097", startup ([] (Startup& s) { s.bufferSize = "4097"; }), false },
        { "block size 4096", startup ([] (Startup& s) { s.bufferSize = "4096"; }), true },
        { "block size with trailing text", startup ([] (Startup& s) { s.bufferSize = "256 samples"; }), true },
        { "not XML", "WorkerSubprocess bufferSize=128", false },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        WorkerCoordinator coordinator;
        ASSERT_TRUE (coordinator.launch (folder));
        ASSERT_TRUE (coordinator.sendText (test.message));

        if (test.starts)
        {
            EXPECT_TRUE (coordinator.waitForPort().has_value()) << folder.readOutput();
            continue;
        }

        EXPECT_EQ (coordinator.waitForExit (10s), 0) << folder.readOutput();
        EXPECT_FALSE (coordinator.take ("WorkerSubprocessStarted", 0ms).has_value());
    }

    const auto output = folder.readOutput();
    EXPECT_NE (output.find ("Invalid startup args"), std::string::npos) << output;
    EXPECT_NE (output.find ("Failed to parse message to worker subprocess"), std::string::npos) << output;
}

TEST_F (WorkerProcessTest, ASecondStartUpMessageEndsTheWorker)
{
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    ASSERT_TRUE (worker.coordinator.send (Startup {}));

    EXPECT_EQ (worker.coordinator.waitForExit (10s), 0);
    EXPECT_NE (folder.readOutput().find ("Attempted reinitialization of WorkerSubprocess"), std::string::npos);
}

TEST_F (WorkerProcessTest, HostMessagesArrivingWhileTheWorkerQuitsAreHarmless)
{
    folder.storePluginLists ({ { "native", gainTypes() } });

    juce::XmlElement stayOnTop ("ShouldStayOnTop");
    stayOnTop.setAttribute ("value", 1);
    juce::XmlElement keyboard ("KeyboardEnabled");
    keyboard.setAttribute ("value", 0);
    juce::XmlElement trust ("TrustResolution");
    trust.addChildElement (new juce::XmlElement ("TrustStore"));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        StartedWorker worker;
        ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
        auto page = connectPage (worker.port);

        // With an engine, so that the relays reach it while it is being destroyed.
        page->sendText (R"({"op":"instantiatePlugin","pluginIdentifier":")" + fixtures::gainVst3().string() + R"("})");
        EXPECT_EQ (page->readText(), R"({"event":"loaded"})");

        std::atomic<bool> stop { false };
        std::thread host ([&]
        {
            while (! stop)
                for (const auto* message : { &stayOnTop, &keyboard, &trust })
                    worker.coordinator.send (*message);
        });

        page->close();
        const auto status = worker.coordinator.waitForExit (15s);
        stop = true;
        host.join();

        // A crash would end it with status 1 through the crash handlers.
        EXPECT_EQ (status, 0) << folder.readOutput();
    }
}

} // namespace
} // namespace worker_test
