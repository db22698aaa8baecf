/*
 * Checks that WorkerLauncher::launch returns within 100 ms while the worker is started and
 * connected elsewhere, and that the connected WorkerSuperprocess then reaches the caller's
 * callback. A child that never connects is never handed over, and destroying the launcher stays
 * within the pipe's time-out plus a margin. After each test no child carrying the worker's
 * command-line argument may remain.
 */
#include "host/WorkerLauncher.h"
#include "host/WorkerStartup.h"
#include "protocol/WorkerPipeMessages.h"

#include "support/ChildProcesses.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
using namespace std::chrono_literals;

// The argument prefix by which worker children of this process are told apart from any others.
const std::string workerArgument = std::string ("--") + WorkerPipeMessages::workerCommandLineId + ":";

// A start-up message the real worker accepts, so that it stays up waiting for its page.
platform::SecretString startupMessage()
{
    ClientStartWorkerMessage request;
    request.bufferSize = 128;
    request.sampleRate = 48000;
    request.architecture = "native";
    // A 64-character token and a 32-byte seed, the lengths the host's own token and seed have.
    return makeWorkerStartupMessage (request, std::string (64, 'a'), std::string (32, '\x01'));
}

class WorkerLauncherTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Waits up to 10 s after every test for all worker children of this process to be gone.
        EXPECT_TRUE (support::waitUntilNoChildProcesses (getpid(), workerArgument, 10s)) << "a worker child was left running";
    }

    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (WorkerLauncherTest, ALaunchReturnsAtOnceAndHandsOverTheConnectedWorker)
{
    WorkerLauncher launcher;
    // The callback may run on another thread, so the loop below polls an atomic; handle is set
    // before launched, so a non-null launched means handle is ready.
    std::atomic<WorkerSuperprocess*> launched { nullptr };
    std::unique_ptr<WorkerSuperprocess> handle;

    const auto started = std::chrono::steady_clock::now();
    launcher.launch (std::make_unique<WorkerSuperprocess> (WorkerSuperprocess::Callbacks {}), juce::File (DERIDO_EXECUTABLE), "native", startupMessage(),
                     [&] (std::unique_ptr<WorkerSuperprocess> worker)
                     {
                         handle = std::move (worker);
                         launched = handle.get();
                     });
    // The launch must not wait for the worker to start or connect.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 100ms);

    // Polls every 10 ms for up to 10 s for the callback.
    for (auto deadline = started + 10s; launched == nullptr && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for (10ms);

    ASSERT_NE (launched.load(), nullptr);
    EXPECT_FALSE (handle->hasLostConnection());
    // Exactly one worker child is running for this launch.
    EXPECT_EQ (support::findChildProcesses (getpid(), workerArgument).size(), 1u);

    // Ending the handle ends the child.
    handle.reset();
}

TEST_F (WorkerLauncherTest, AChildThatNeverConnectsHoldsUpNoCallerAndIsHandedToNobodyAtTheEnd)
{
    std::atomic<bool> handedOver { false };
    auto launcher = std::make_unique<WorkerLauncher>();

    // A program that runs on but never opens its pipe: the launch waits out the pipe's time-out.
    const auto folder = juce::File::createTempFile ("derido-launcher-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto hangingProgram = folder.getChildFile ("hangs");
    // The script replaces itself with a 30 s sleep, so the child stays alive without ever opening
    // the pipe.
    ASSERT_TRUE (hangingProgram.replaceWithText ("#!/bin/sh\nexec sleep 30\n", false, false, "\n"));
    ASSERT_TRUE (hangingProgram.setExecutePermission (true));

    const auto started = std::chrono::steady_clock::now();
    launcher->launch (std::make_unique<WorkerSuperprocess> (WorkerSuperprocess::Callbacks {}), hangingProgram, "native", startupMessage(),
                      [&] (std::unique_ptr<WorkerSuperprocess>) { handedOver = true; });
    EXPECT_LT (std::chrono::steady_clock::now() - started, 100ms);

    // Lets the launch get underway before the launcher is destroyed while it still waits.
    std::this_thread::sleep_for (200ms);
    launcher.reset();

    // Destroying the launcher must not wait out the 30 s sleep, only at most the pipe's ping
    // time-out plus 3 s.
    EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::milliseconds (WorkerPipeMessages::pingTimeoutMs) + 3s);
    // The callback is never called for a child that did not connect.
    EXPECT_FALSE (handedOver);
    folder.deleteRecursively();
}
} // namespace
