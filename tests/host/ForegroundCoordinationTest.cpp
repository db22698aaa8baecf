/*
 * Checks how ForegroundCoordination decides and broadcasts the "ShouldStayOnTop" state over the
 * workers of a WorkerSupervision, and how the keyboard state reaches them. Each RecordingWorker
 * writes every message it receives into the shared WorkerMessageLog, and the tests compare
 * log.take() with the expected lines. Tests call foreground->tick() themselves and capture stdout
 * to check the diagnostic line that a tick prints. startHost rebuilds both services for every
 * scenario, so no state carries over between them.
 */
#include "host/ForegroundCoordination.h"
#include "host/MessageThreadTasks.h"
#include "host/WorkerSupervision.h"

#include "RecordingWorker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <optional>

namespace
{
using ::testing::HasSubstr;

/** The host's worker supervision and foreground coordination with two fake workers, "a" and
    "b", whose 50 ms tick the test drives by hand. */
class ForegroundCoordinationTest : public ::testing::Test
{
protected:
    void SetUp() override { startHost(); }

    /** New services with the workers "a" and "b"; what they received on the way is forgotten. */
    void startHost()
    {
        // Reset first, because the next line destroys the old supervision that this coordination
        // was constructed from.
        foreground.reset();
        supervision = std::make_unique<WorkerSupervision> (WorkerSupervision::Dependencies {
            .postToMessageThread = tasks.poster(),
            .onWorkersChanged = [this] { foreground->update(); },
            .onTrustQuery = {},
            .signingKeySeed = seed,
            .architectures = { "native" } });
        // Built after supervision and before any worker is added, because the onWorkersChanged
        // callback dereferences foreground as soon as addWorker runs.
        foreground = std::make_unique<ForegroundCoordination> (*supervision);
        addWorker ("a");
        addWorker ("b");
        // Adding "a" and "b" already sent broadcasts to the workers, and this take() discards them
        // so every test starts with an empty log.
        log.take();
    }

    // The map keeps a non-owning pointer so tests can reach the worker, while supervision owns it.
    RecordingWorker& addWorker (const std::string& name, WorkerSuperprocess::Callbacks callbacks = {})
    {
        auto worker = std::make_unique<RecordingWorker> (name, log, std::move (callbacks));
        // The reference is taken before the move, because the unique_ptr is empty afterwards.
        auto& added = *worker;
        workers[name] = &added;
        supervision->addWorker (std::move (worker));
        return added;
    }

    void runPostedTasks()
    {
        // Runs JUCE's message loop for up to 50 ms so that tasks posted to the message thread are
        // delivered, such as those that follow a report made through real worker callbacks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    /** "<worker> ShouldStayOnTop v" for each worker, as one broadcast. */
    static std::vector<std::string> broadcast (int value, std::initializer_list<const char*> to = { "a", "b" })
    {
        std::vector<std::string> lines;

        // The lines follow the order of `to`, so the expectation only matches a log in which the
        // workers are told in that order; broadcast (1) gives { "a ShouldStayOnTop 1", "b
        // ShouldStayOnTop 1" }.
        for (const auto* name : to)
            lines.push_back (std::string (name) + " ShouldStayOnTop " + std::to_string (value));

        return lines;
    }

    // Declared first, so the MessageManager exists before the services are built and is destroyed
    // after them.
    juce::ScopedJuceInitialiser_GUI juce;
    MessageThreadTasks tasks;
    const std::string seed;
    std::unique_ptr<WorkerSupervision> supervision;
    std::unique_ptr<ForegroundCoordination> foreground;
    WorkerMessageLog log;
    std::map<std::string, RecordingWorker*> workers;
};

// requestAndAFront makes both changes before the same tick, which tests that they produce one
// broadcast and not two.
enum class Change { none, request, withdraw, aFront, aBack, bFront, requestAndAFront };

/** Ticks in a row: the change made before the first of them, and what every worker receives on
    each of them (nothing, or "ShouldStayOnTop" with the value). */
struct Ticks
{
    int count;
    Change change;
    // An empty optional means that no worker receives anything on those ticks and no stdout line
    // is printed.
    std::optional<int> sent;
};

struct Scenario
{
    const char* name;
    std::vector<Ticks> ticks;
};

TEST_F (ForegroundCoordinationTest, BothStatesStartOnTheFirstTickAndHoldTheirTicksAfterTheirCauseHasGone)
{
    // Trace of the first scenario: tick 1 broadcasts 1, ticks 2 to 4 are quiet, the request is
    // withdrawn before tick 5, ticks 5 to 10 still send nothing, and tick 11 broadcasts 0. A
    // worker in front holds for four ticks, so the off broadcast comes on the fifth tick.
    const Scenario scenarios[] = {
        { "request: on at once, still on for six ticks after it was withdrawn, off on the seventh",
          { { 1, Change::request, 1 }, { 3, Change::none, {} }, { 6, Change::withdraw, {} }, { 1, Change::none, 0 }, { 3, Change::none, {} } } },
        { "request given again on the sixth tick: it never ends",
          { { 1, Change::request, 1 }, { 5, Change::withdraw, {} }, { 1, Change::request, {} }, { 6, Change::withdraw, {} }, { 1, Change::none, 0 } } },
        { "request given again on the seventh tick: it ended, and starts again",
          { { 1, Change::request, 1 }, { 6, Change::withdraw, {} }, { 1, Change::none, 0 }, { 1, Change::request, 1 } } },
        { "worker in front for one tick: on at once, off on the fifth tick without one",
          { { 1, Change::aFront, 1 }, { 4, Change::aBack, {} }, { 1, Change::none, 0 }, { 3, Change::none, {} } } },
        { "worker back in front on the fifth tick: it never ends",
          { { 1, Change::aFront, 1 }, { 4, Change::aBack, {} }, { 1, Change::aFront, {} }, { 4, Change::aBack, {} }, { 1, Change::none, 0 } } },
        { "either worker counts",
          { { 1, Change::bFront, 1 }, { 2, Change::none, {} } } },
        { "both start on one tick: one broadcast",
          { { 1, Change::requestAndAFront, 1 } } },
        { "request ends while a worker is in front: the change is told, still on",
          { { 1, Change::aFront, 1 }, { 1, Change::request, 1 }, { 6, Change::withdraw, {} }, { 1, Change::none, 1 }, { 4, Change::aBack, {} }, { 1, Change::none, 0 } } },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        // Replaces the host that SetUp made, so each scenario starts with both states off.
        startHost();
        int tick = 0;

        for (const auto& ticks : scenario.ticks)
        {
            switch (ticks.change)
            {
                case Change::none: break;
                case Change::request: foreground->requestAlwaysOnTop (true); break;
                case Change::withdraw: foreground->requestAlwaysOnTop (false); break;
                case Change::aFront: workers["a"]->reportForeground (true); break;
                case Change::aBack: workers["a"]->reportForeground (false); break;
                case Change::bFront: workers["b"]->reportForeground (true); break;
                case Change::requestAndAFront:
                    foreground->requestAlwaysOnTop (true);
                    workers["a"]->reportForeground (true);
                    break;
            }

            for (int i = 0; i < ticks.count; ++i)
            {
                // The counter runs across all the Ticks groups, so a failure names the absolute
                // tick within the scenario.
                SCOPED_TRACE ("tick " + std::to_string (++tick));
                ::testing::internal::CaptureStdout();
                foreground->tick();
                const auto line = ::testing::internal::GetCapturedStdout();

                const auto expected = ticks.sent.has_value() ? broadcast (*ticks.sent) : std::vector<std::string> {};
                EXPECT_EQ (log.take(), expected);
                // A line is printed exactly on the ticks that broadcast, so the emptiness of the
                // two results must agree.
                EXPECT_EQ (line.empty(), expected.empty()) << line;
            }
        }
    }
}

TEST_F (ForegroundCoordinationTest, TheLineTellsTheStatesAndTheWorkerCount)
{
    // The request is on and no worker reports foreground, so only dAlwaysOnTop is 1, and
    // numSuperprocs counts "a" and "b".
    foreground->requestAlwaysOnTop (true);
    ::testing::internal::CaptureStdout();
    foreground->tick();
    EXPECT_EQ (::testing::internal::GetCapturedStdout(),
               "updateProcessGroupForeground: dAlwaysOnTop = 1, dIsAnyForeground = 0, IsAnyProcessWindowForeground = 0, numSuperprocs = 2\n");
}

TEST_F (ForegroundCoordinationTest, WithTheLastWorkerGoneTheStateEndsUnseenAndTheLineCountsNone)
{
    workers["a"]->reportForeground (true);
    foreground->tick();
    // Each removal tells the remaining workers the state again, and the following take() discards
    // those messages.
    supervision->removeWorker (workers["a"]);
    supervision->removeWorker (workers["b"]);
    log.take();

    ::testing::internal::CaptureStdout();

    for (int tick = 0; tick < 5; ++tick)
        foreground->tick();

    // The front state runs out within the five ticks and prints exactly one line; numSuperprocs is
    // 0 and no worker is left to hear it, so the log stays empty.
    EXPECT_EQ (::testing::internal::GetCapturedStdout(),
               "updateProcessGroupForeground: dAlwaysOnTop = 0, dIsAnyForeground = 0, IsAnyProcessWindowForeground = 0, numSuperprocs = 0\n");
    EXPECT_TRUE (log.take().empty());
}

TEST_F (ForegroundCoordinationTest, AddingAndRemovingWorkersTellsEveryWorkerTheirState)
{
    // A new worker: every worker hears the foreground state, then the keyboard state.
    foreground->requestAlwaysOnTop (true);
    foreground->tick();
    log.take();
    addWorker ("c");
    EXPECT_EQ (log.take(), (std::vector<std::string> { "a ShouldStayOnTop 1", "b ShouldStayOnTop 1", "c ShouldStayOnTop 1",
                                                       "a KeyboardEnabled 1", "b KeyboardEnabled 1", "c KeyboardEnabled 1" }));

    // Removed twice: the second report finds nothing and only tells the others again.
    supervision->removeWorker (workers["b"]);
    EXPECT_EQ (log.take(), broadcast (1, { "a", "c" }));
    supervision->removeWorker (workers["b"]);
    EXPECT_EQ (log.take(), broadcast (1, { "a", "c" }));
    // Only "a" and "c" remain after the duplicate removal.
    EXPECT_EQ (supervision->getNumWorkers(), 2u);

    // A worker whose pipe went before it joined never joins, and nobody hears of it.
    auto lost = std::make_unique<RecordingWorker> ("d", log);
    // The connection is lost before the worker is handed to supervision.
    lost->handleConnectionLost();
    supervision->addWorker (std::move (lost));
    EXPECT_EQ (supervision->getNumWorkers(), 2u);
    EXPECT_TRUE (log.take().empty());
}

TEST_F (ForegroundCoordinationTest, AForegroundReportRepeatsTheStateAtOnceAndChangesItOnTheNextTick)
{
    auto send = std::make_shared<RecordingSend>();
    // Real callbacks from supervision route the worker's report through the message thread, which
    // is why runPostedTasks is needed before checking.
    auto& reporting = addWorker ("c", supervision->makeWorkerCallbacks (send, std::make_shared<const platform::SecretString> ("token")));
    log.take();

    reporting.reportForeground (true);
    runPostedTasks();
    // Before any tick the report only repeats the current state, 0, to all three workers.
    EXPECT_EQ (log.take(), broadcast (0, { "a", "b", "c" }));

    foreground->tick();
    EXPECT_EQ (log.take(), broadcast (1, { "a", "b", "c" }));

    // The same report again still brings one broadcast of the unchanged state.
    reporting.reportForeground (true);
    runPostedTasks();
    EXPECT_EQ (log.take(), broadcast (1, { "a", "b", "c" }));
}

TEST_F (ForegroundCoordinationTest, TheKeyboardStateGoesToEveryWorkerOnlyWhenItChanges)
{
    struct Case
    {
        bool request;
        std::vector<std::string> sent;
    };

    // The keyboard starts enabled, so the first true sends nothing; a message goes out only on
    // each change, while stderr gets a line on every call.
    const Case cases[] = {
        { true, {} },
        { false, { "a KeyboardEnabled 0", "b KeyboardEnabled 0" } },
        { false, {} },
        { true, { "a KeyboardEnabled 1", "b KeyboardEnabled 1" } },
    };

    for (const auto& c : cases)
    {
        ::testing::internal::CaptureStderr();
        supervision->setKeyboardEnabled (c.request);
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), std::string ("setKeyboardEnabled: ") + (c.request ? "1" : "0") + "\n");
        EXPECT_EQ (log.take(), c.sent);
    }
}

} // namespace
