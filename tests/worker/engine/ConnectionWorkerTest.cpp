/*
 * Tests the worker's life cycle and its message-thread machinery. It covers reporting a failed
 * creation, discarding an instance that finishes after the worker is gone, the bounded task queue
 * and its single overflow warning, and tasks that throw. It also covers the delayed not-in-front
 * report, debounced and periodic saves, parameter gestures, and blocks on a server thread running
 * alongside tasks on the message thread. harnessWith builds a harness around the recording format
 * with a chosen creation mode and an optional HeldCreation that pauses creation until released.
 * Timers and posted tasks only run while the test drives the message loop through
 * runMessageLoopFor or runMessageLoopUntil, so every timing check bounds its delay from both sides
 * with those calls.
 */
#include "BlockMessages.h"
#include "EngineHarness.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

#include <stdexcept>

namespace engine_test
{
namespace
{

using namespace std::chrono_literals;

// The setup, creation mode and held handle are copied into the lambda, so the format receives them
// whenever the harness registers its formats.
std::unique_ptr<EngineHarness> harnessWith (recording::Setup setup, recording::Creation creation,
                                            std::shared_ptr<recording::HeldCreation> held = {})
{
    return std::make_unique<EngineHarness> (recording::RecordingFormat::description(),
                                            [setup, creation, held] (juce::AudioPluginFormatManager& formats)
                                            { formats.addFormat (new recording::RecordingFormat (setup, creation, held)); });
}

TEST (ConnectionWorker, AFailedCreationReportsTheFixedTextAndStartsNoTimer)
{
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<EngineHarness>()> make;
    };

    const Case cases[] = {
        { "the format fails", [] { return harnessWith ({}, recording::Creation::fails); } },
        { "no format fits the description", []
          {
              auto description = recording::RecordingFormat::description();
              // No registered format carries this name, so creation fails before any format is
              // asked.
              description.pluginFormatName = "Nonexistent";
              return std::make_unique<EngineHarness> (description, [] (juce::AudioPluginFormatManager& formats)
                                                      { formats.addFormat (new recording::RecordingFormat ({})); });
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto harness = c.make();

        EXPECT_FALSE (harness->waitUntilLoaded());
        // Both causes produce the same single error text.
        EXPECT_EQ (harness->snapshot().errors, std::vector<std::string> { "Failed to initialize plugin!\n" });

        // Without a timer there is no report of the foreground and no periodic save.
        runMessageLoopFor (400ms);
        EXPECT_EQ (harness->snapshot().notForeground, 0);
        EXPECT_EQ (harness->snapshot().loaded, 0);

        // Opening an editor without a plug-in must create no window.
        harness->runTask ([&] { harness->worker->openEditor (std::nullopt); });
        EXPECT_EQ (harness->worker->getPluginWindow(), nullptr);
    }
}

TEST (ConnectionWorker, AnInstanceThatArrivesAfterTheWorkerIsGoneIsDeletedUntouched)
{
    recording::Setup setup;
    // Counts recording plug-in instances that are still alive, so the test can see whether the
    // late instance was deleted.
    setup.liveInstances = std::make_shared<std::atomic<int>> (0);
    const auto held = std::make_shared<recording::HeldCreation>();
    auto harness = harnessWith (setup, recording::Creation::succeedsWhenReleased, held);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return held->isHeld(); }));
    // The worker is destroyed while the format is still inside creation.
    harness->worker.reset();

    // The format finishes after the worker is gone; nothing may reach the destroyed worker.
    held->release();
    runMessageLoopFor (100ms);
    EXPECT_EQ (setup.liveInstances->load(), 0);
    EXPECT_EQ (harness->snapshot().loaded, 0);
    EXPECT_EQ (harness->snapshot().notForeground, 1) << "destruction reports not being in front";
}

// The queue holds 100 tasks. Of the 300 posted, the first 100 run in order and the rest are
// counted into a single warning.
TEST (ConnectionWorker, RunsTasksInOrderOnTheMessageThreadAndDropsTheRestWithOneWarning)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());

    std::vector<int> ran;
    testing::internal::CaptureStderr();

    // Posted from another thread with the message thread busy, so nothing drains in between.
    std::thread poster ([&]
    {
        for (int i = 0; i < 300; ++i)
            harness->worker->postTask ([&ran, i]
            {
                JUCE_ASSERT_MESSAGE_THREAD
                ran.push_back (i);
            });
    });
    // Joining keeps the message thread busy until all 300 tasks are posted, so none can drain
    // early.
    poster.join();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ran.size() >= 100; }));
    // Extra time for any task past the hundredth to show up.
    runMessageLoopFor (100ms);
    const auto log = testing::internal::GetCapturedStderr();

    ASSERT_EQ (ran.size(), 100u);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (ran[std::size_t (i)], i);

    // The flood is reported once, whole, with its count; the engine's timer may have queued a
    // task of its own before it.
    const std::string warning = "WARNING: the plug-in engine's task queue (100 entries) was full: dropped ";
    const auto at = log.find (warning);
    ASSERT_NE (at, std::string::npos) << log;
    EXPECT_EQ (log.find (warning, at + 1), std::string::npos) << log;
    const auto dropped = std::stoi (log.substr (at + warning.size()));
    // 200 if only test tasks filled the queue, 201 if the engine's timer had already queued one of
    // its own.
    EXPECT_TRUE (dropped == 200 || dropped == 201) << log;
    // The count must be followed directly by " operations\n", whose length is 12.
    EXPECT_EQ (log.substr (at + warning.size() + std::to_string (dropped).size(), 12), " operations\n") << log;
}

TEST (ConnectionWorker, ATaskThatThrowsIsReportedAndTheDrainGoesOn)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());

    bool laterTaskRan = false;
    testing::internal::CaptureStderr();
    harness->worker->postTask ([] { throw std::runtime_error ("task went wrong"); });
    harness->worker->postTask ([&] { laterTaskRan = true; });
    // The throwing task is reported with its message, and the drain still reaches the next task.
    runMessageLoopUntil ([&] { return laterTaskRan; });
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_TRUE (laterTaskRan);
    EXPECT_NE (log.find ("task went wrong\n"), std::string::npos) << log;
}

TEST (ConnectionWorker, ReportsNotBeingInFrontOnceAbout200MillisecondsAfterLoading)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());
    // From the load's own report: on a busy machine the test may notice the load late.
    const auto loadedAt = harness->snapshot().loadedAt;

    ASSERT_TRUE (runMessageLoopUntil ([&] { return harness->snapshot().notForeground > 0; }));
    // Measured from the worker's own load time, not from when the test noticed the load.
    EXPECT_GE (std::chrono::steady_clock::now() - loadedAt, 200ms);

    runMessageLoopFor (300ms);
    // The report comes once, not on every timer tick.
    EXPECT_EQ (harness->snapshot().notForeground, 1);
}

TEST (ConnectionWorker, ABurstOfParameterChangesGivesOneSaveAfterItSettles)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());
    auto& recorder = harness->recorder();

    std::chrono::steady_clock::time_point lastChange;

    for (int i = 1; i <= 5; ++i)
    {
        recorder.state = "state " + std::to_string (i);
        recorder.getRecordingParameter (1)->changeFromPlugin (float (i) / 10.0f);
        lastChange = std::chrono::steady_clock::now();
        // Five changes 40 ms apart keep restarting the save delay, so no save may arrive during
        // the burst.
        runMessageLoopFor (40ms);
        EXPECT_TRUE (harness->snapshot().savedStates.empty()) << "saved during the burst";
    }

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! harness->snapshot().savedStates.empty(); }, 2s));
    const auto delay = std::chrono::steady_clock::now() - lastChange;
    // The single save comes at least 100 ms and under a second after the last change, and carries
    // the last state.
    EXPECT_GE (delay, 100ms);
    EXPECT_LT (delay, 1s);

    runMessageLoopFor (300ms);
    const auto saved = harness->snapshot().savedStates;
    ASSERT_EQ (saved.size(), 1u);
    EXPECT_FALSE (saved[0].second);
    EXPECT_EQ (saved[0].first.substr (96), "state 5");
}

TEST (ConnectionWorker, ChangesInsideAGestureCountOnceWhenTheLastGestureEnds)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());
    auto& recorder = harness->recorder();
    auto& parameter = *recorder.getRecordingParameter (1);

    // Two begins take the gesture depth to 2; the first end below only brings it back to 1.
    parameter.beginChangeGesture();
    parameter.beginChangeGesture();
    recorder.state = "changed in a gesture";
    parameter.changeFromPlugin (0.9f);
    parameter.endChangeGesture();
    runMessageLoopFor (300ms);
    EXPECT_TRUE (harness->snapshot().savedStates.empty()) << "a change inside a gesture was tracked";

    // Depth reaches zero, so the change made inside the gesture now counts as one change and is
    // saved.
    parameter.endChangeGesture();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! harness->snapshot().savedStates.empty(); }, 2s));

    const auto events = harness->snapshot();
    // Two gesture reports, both for the parameter at index 1.
    ASSERT_EQ (events.gestures.size(), 2u);
    EXPECT_EQ (events.gestures[0].index, 1);
    EXPECT_EQ (events.gestures[0].name, "Parameter 1");

    // An unbalanced end takes the depth below zero: changes are tracked again.
    parameter.endChangeGesture();
    recorder.state = "after an unbalanced end";
    parameter.changeFromPlugin (0.1f);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return harness->snapshot().savedStates.size() == 2; }, 2s));
}

TEST (ConnectionWorker, APlugInWithoutParametersTakesNoAutomation)
{
    recording::Setup setup;
    setup.numParameters = 0;
    auto harness = EngineHarness::recording (setup);
    ASSERT_TRUE (harness->waitUntilLoaded());

    auto block = makeBlock (32, 1, 1, 16);
    // Automation for parameter 0 of a plug-in that has no parameters.
    addAutomation (*block, 0, { 0.1f, 0.2f });
    harness->worker->handleShmMessage (*block);

    // Only two calls are recorded and the first is processing, so the automation set no parameter.
    ASSERT_EQ (harness->recorder().calls.size(), 2u);
    EXPECT_EQ (harness->recorder().calls[0].kind, recording::Call::Kind::processBlock);
}

TEST (ConnectionWorker, APlugInWithoutAnEditorLeavesNoWindowBehind)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());
    // Stay-on-top is set so that opening a window has something to apply, even though the plug-in
    // has no editor.
    harness->worker->setStayOnTop (true);
    const auto notForegroundBefore = harness->snapshot().notForeground;

    testing::internal::CaptureStderr();
    harness->runTask ([&] { harness->worker->openEditor (std::pair { 10, 10 }); });
    // Without an editor, the window that is created is removed again; the wait ends as soon as it
    // is gone.
    runMessageLoopUntil ([&] { return harness->worker->getPluginWindow() == nullptr; }, 2s);
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_EQ (harness->worker->getPluginWindow(), nullptr);
    EXPECT_NE (log.find ("Creating plugin window for 0x"), std::string::npos) << log;
    // Removing the window reports the worker as not in front, and it never moved.
    EXPECT_GT (harness->snapshot().notForeground, notForegroundBefore);
    EXPECT_TRUE (harness->snapshot().windowMoves.empty());
}

TEST (ConnectionWorker, SavesPeriodicallyAboutFiveSecondsAfterTheLastSave)
{
    const auto constructedAt = std::chrono::steady_clock::now();
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! harness->snapshot().savedStates.empty(); }, 8s));
    const auto elapsed = std::chrono::steady_clock::now() - constructedAt;
    // JUCE's timers count whole milliseconds and may fire a fraction of one early.
    EXPECT_GE (elapsed, 4990ms);
    EXPECT_LT (elapsed, 6500ms);
    EXPECT_TRUE (harness->snapshot().savedStates[0].second) << "not marked periodic";

    // The page's own request for an unchanged state sends nothing.
    harness->worker->requestSave();
    runMessageLoopFor (200ms);
    EXPECT_EQ (harness->snapshot().savedStates.size(), 1u);
}

} // namespace
} // namespace engine_test

namespace engine_test
{
namespace
{

// Signs with the worker's own seed, so the worker applies the blob without a trust question.
std::string signedByOwnKey (const std::string& state)
{
    const auto seed = ownSeed();
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    return StateIntegrity::SignedState::sign (context, state);
}

TEST (ConnectionWorkerThreads, BlocksRunOnTheServerThreadWhileTasksAndNotificationsRunOnTheMessageThread)
{
    auto harness = EngineHarness::recording();
    ASSERT_TRUE (harness->waitUntilLoaded());
    auto& recorder = harness->recorder();

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // The server thread: automated blocks, transports, and now and then the page's saveState.
    std::thread server ([&]
    {
        // Each loop iteration sends an automated 64-sample block and a transport, as the host's
        // server thread would.
        auto block = makeBlock (64, 1, 1, 16);
        addAutomation (*block, 0, { 0.1f, 0.2f, 0.3f, 0.4f });
        auto transport = std::make_unique<ShmMessage>();
        makeTransport (*transport, 100.0f, 0);

        while (! stop)
        {
            harness->worker->handleShmMessage (*block);
            harness->worker->handleShmMessage (*transport);

            // Every 64th iteration also requests a save from this thread.
            if (++blocks % 64 == 0)
                harness->worker->requestSave();

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 20; ++i)
    {
        recorder.state = "state " + std::to_string (i);
        recorder.getRecordingParameter (1)->changeFromPlugin (float (i) / 20.0f);
        // Each blob differs from the plug-in's current state, so none is skipped and all 20 should
        // be applied.
        harness->worker->postTask ([&harness, i] { harness->worker->loadOrQueueState (signedByOwnKey ("loaded " + std::to_string (i))); });
        harness->worker->setStayOnTop (i % 2 == 0);
        runMessageLoopFor (std::chrono::milliseconds (15));
    }

    // A loaded machine may not have run the server thread yet.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return blocks.load() >= 64; }, 10s));
    stop = true;
    server.join();
    // Lets tasks still queued by either thread run before the counts are checked.
    runMessageLoopFor (std::chrono::milliseconds (100));

    EXPECT_EQ (recorder.appliedStates.size(), 20u);

    // Still saving as before.
    recorder.state = "final";
    harness->worker->requestSave();
    // The last saved blob's state, after its 96-byte head, must be "final".
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! harness->snapshot().savedStates.empty()
                                                   && harness->snapshot().savedStates.back().first.substr (96) == "final"; }));
}

} // namespace
} // namespace engine_test
