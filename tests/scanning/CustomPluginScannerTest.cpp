/*
 * Drives CustomPluginScanner against real scanner children and a fake child that answers by file
 * name. Every question goes through ask, which calls findPluginTypesFor on the pool thread as a
 * scan job would and collects the type names and files in a fixed order. Standard error is
 * captured around the questions, and the child pids it logs show which child served which file.
 * Cases cover reuse of a child after good answers, replacement after crashes and hangs, children
 * that cannot start, replies for the wrong file, oversized, unsafe or late, children lost while
 * idle, skip lists, and stop requests; TearDown demands that no child outlives a test.
 */
#include "scanning/CustomPluginScanner.h"

#include "ScanTestSupport.h"
#include "support/Fixtures.h"
#include "support/Polling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using scantest::PluginFolder;

/** One question to a custom scanner, answered on the calling thread. */
struct Answer
{
    // What the lambda returned through thread.run, taken as the result of findPluginTypesFor.
    bool examined = false;
    juce::StringArray names;   // of the types found, sorted
    juce::StringArray files;   // their fileOrIdentifier, in the same order
};

/** Asks on the pool thread, as a scan job would, while this thread dispatches messages. */
Answer ask (scantest::PoolThread& thread, CustomPluginScanner& scanner, juce::AudioPluginFormat& format, const juce::String& fileOrIdentifier)
{
    juce::OwnedArray<juce::PluginDescription> types;
    Answer answer;
    answer.examined = thread.run ([&] { return scanner.findPluginTypesFor (format, types, fileOrIdentifier); });

    // Sorting by name makes the comparison independent of the order in which the child listed its
    // types.
    std::sort (types.begin(), types.end(), [] (auto* a, auto* b) { return a->name < b->name; });

    for (auto* type : types)
    {
        answer.names.add (type->name);
        answer.files.add (type->fileOrIdentifier);
    }

    return answer;
}

class CustomPluginScannerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Checked after every test, so a child leaked by one test fails that test rather than a
        // later one.
        EXPECT_TRUE (scantest::waitUntilNoScannerChildren()) << "a scanner child was left running";
    }

    // Declared first, so the framework is set up before the pool thread and formats and shut down
    // after them.
    juce::ScopedJuceInitialiser_GUI juce;
    scantest::PoolThread poolThread;
    juce::VST3PluginFormat vst3;
    juce::VSTPluginFormat vst;
};

TEST_F (CustomPluginScannerTest, ScannerChildrenDescribeTheFixturesAndANewChildFollowsEveryFailure)
{
    PluginFolder folder;
    const auto gain = folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");
    const auto crash = folder.add (fixtures::gainCrashVst3(), "vst3", "GainCrash.vst3");
    const auto hang = folder.add (fixtures::gainHangVst3(), "vst3", "GainHang.vst3");
    const auto shell = folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    const auto crashVst2 = folder.add (fixtures::crashVst2(), "vst", "Crash.so");
    const auto noEntry = folder.add (fixtures::noEntryVst2(), "vst", "NoEntry.so");
    const auto notALibrary = folder.add (fixtures::notALibraryVst2(), "vst", "NotALibrary.so");

    const auto timeLimit = 5s;
    CustomPluginScanner scanner ("native", {}, scantest::realScanner (timeLimit));

    struct Case
    {
        const char* name;
        juce::AudioPluginFormat& format;
        std::string file;
        bool examined;
        juce::StringArray names;
    };

    const juce::String gainName (std::string (fixtures::gain::pluginName));
    // Order matters: the hang and the two crashes each end the child they run in, so the file
    // after each failure and the final gain scan need a new child.
    const Case cases[] = {
        { "the gain plug-in", vst3, gain, true, { gainName } },
        { "a shell with two types", vst, shell, true, { "Shell Invert", "Shell Pass" } },
        { "a library without an entry point", vst, noEntry, true, {} },
        // Asked of the running child, so that its time limit counts from the question.
        { "a plug-in that hangs", vst3, hang, false, {} },
        { "a VST3 plug-in that crashes its child", vst3, crash, false, {} },
        { "a file that is no library, in a new child", vst, notALibrary, true, {} },
        { "a VST2 plug-in that crashes its child", vst, crashVst2, false, {} },
        { "the gain plug-in again, in a new child", vst3, gain, true, { gainName } },
    };

    ::testing::internal::CaptureStderr();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto started = std::chrono::steady_clock::now();
        const auto answer = ask (poolThread, scanner, c.format, c.file);

        EXPECT_EQ (answer.examined, c.examined);
        EXPECT_EQ (answer.names, c.names);

        for (auto& file : answer.files)
            EXPECT_EQ (file, juce::String (c.file));

        // The hang must outlast the time limit but be given up within three seconds of it, so the
        // child is killed rather than waited for.
        if (c.file == hang)
        {
            EXPECT_GT (std::chrono::steady_clock::now() - started, timeLimit);
            EXPECT_LT (std::chrono::steady_clock::now() - started, timeLimit + 3s);
        }
    }

    // The scan is ended on the same thread that asked, before the captured output is taken.
    poolThread.run ([&] { scanner.scanFinished(); return true; });
    const auto output = ::testing::internal::GetCapturedStderr();

    // One child served the first three files; each failure ended the child it happened in.
    const auto gainPids = scantest::scannerPidsFor (output, gain);
    const auto shellPids = scantest::scannerPidsFor (output, shell);
    const auto notALibraryPids = scantest::scannerPidsFor (output, notALibrary);
    // Gain is logged twice, in the first case and the last; the three sizes are asserted before
    // indexing into the lists.
    ASSERT_EQ (gainPids.size(), 2u) << output;
    ASSERT_EQ (shellPids.size(), 1u) << output;
    ASSERT_EQ (notALibraryPids.size(), 1u) << output;
    EXPECT_EQ (gainPids[0], shellPids[0]);
    EXPECT_NE (notALibraryPids[0], gainPids[0]);
    EXPECT_NE (gainPids[1], notALibraryPids[0]);

    // The shell's line reports its pid, both types and the time taken in one line.
    EXPECT_THAT (output, ::testing::ContainsRegex ("findAllTypesForFile \\(pid [0-9]+\\) " + shell + " has 2 types \\(in [0-9.]+ ms\\)\n"));
}

TEST_F (CustomPluginScannerTest, AFileAnEarlierArchitectureListedIsSkippedWithoutAChild)
{
    const auto shell = fixtures::shellPairVst2().string();
    // With the shell on the skip list, the file counts as examined with no types, only a
    // "Skipping" line is logged and no child is started.
    CustomPluginScanner scanner ("x86_64", { "/somewhere/else.so", shell }, scantest::realScanner());

    ::testing::internal::CaptureStderr();
    const auto answer = ask (poolThread, scanner, vst, shell);
    const auto output = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE (answer.examined);
    EXPECT_TRUE (answer.names.isEmpty());
    EXPECT_EQ (output, "Skipping " + shell + "\n");
    EXPECT_TRUE (scantest::scannerChildrenOfThisProcess().empty());
}

TEST_F (CustomPluginScannerTest, AnArchitectureThatCannotRunFailsEveryFile)
{
    // With an empty skip list and an architecture this host cannot run, the file counts as not
    // examined and no child is left behind.
    CustomPluginScanner scanner ("x86_64", {}, scantest::realScanner());

    ::testing::internal::CaptureStderr();
    const auto answer = ask (poolThread, scanner, vst, fixtures::shellPairVst2().string());
    ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE (answer.examined);
    EXPECT_TRUE (scantest::scannerChildrenOfThisProcess().empty());
}

TEST_F (CustomPluginScannerTest, AChildThatCannotStartIsNotBlamedOnTheFile)
{
    // The third field is the child limit, here none; no start failure is recorded before the first
    // question.
    CustomPluginScanner scanner ("native", {}, { juce::File ("/nonexistent/quorvel-derido"), 10s, nullptr });
    EXPECT_FALSE (scanner.getStartFailure().has_value());

    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const auto answer = ask (poolThread, scanner, vst, fixtures::shellPairVst2().string());
    ::testing::internal::GetCapturedStderr();

    // The missing child must be noticed quickly, and the file counts as examined with no types
    // instead of being marked as failed.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE (answer.examined);
    EXPECT_TRUE (answer.names.isEmpty());

    const auto failure = scanner.getStartFailure();
    ASSERT_TRUE (failure.has_value());
    // The start failure carries the path and the exit status the child ended with.
    EXPECT_TRUE (failure->contains ("/nonexistent/quorvel-derido ended with status 255")) << *failure;
}

TEST_F (CustomPluginScannerTest, AChildHeldByAPluginIsKilledWhenItIsGivenUp)
{
    PluginFolder folder;
    const auto hang = folder.add (fixtures::hangVst2(), "vst", "Hang.so");
    // A one-second limit keeps this test short; the hung child must be gone within a second of
    // being given up.
    CustomPluginScanner scanner ("native", {}, scantest::realScanner (1s));

    ::testing::internal::CaptureStderr();
    const auto answer = ask (poolThread, scanner, vst, hang);
    const auto givenUp = std::chrono::steady_clock::now();
    ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE (answer.examined);
    EXPECT_TRUE (scantest::waitUntilNoScannerChildren (1s)) << "the hung child was left running";
    EXPECT_LT (std::chrono::steady_clock::now() - givenUp, 1s);
}

TEST_F (CustomPluginScannerTest, RepliesAreTakenOnlyForTheFileAskedAndWithinBounds)
{
    struct Case
    {
        const char* name;
        const char* file;
        std::chrono::milliseconds timeLimit;
        bool examined;
        juce::StringArray names;
    };

    // Every reply comes from the fake child; a foreign type is dropped by the file check below,
    // and the slow cases sit on either side of their limits.
    const Case cases[] = {
        { "types of another file are dropped", "/fake/foreign.so", 10s, true, { "foreign" } },
        { "an oversized reply is refused", "/fake/huge.so", 10s, false, {} },
        { "a reply that is no XML finds nothing", "/fake/not-xml.so", 10s, true, {} },
        { "a reply the XML reader would loop on finds nothing", "/fake/unsafe-xml.so", 10s, true, {} },
        { "a reply that comes with the child's end counts", "/fake/answer-then-exit.so", 10s, true, { "answer-then-exit" } },
        { "a child that ends without a reply fails the file", "/fake/exit.so", 10s, false, {} },
        { "a reply within the time limit counts", "/fake/slow-300.so", 2s, true, { "slow-300" } },
        { "a reply after the time limit does not", "/fake/slow-1500.so", 1s, false, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a new scanner, so one case's child cannot serve another.
        CustomPluginScanner scanner ("native", {}, { juce::File (DERIDO_FAKE_SCANNER_CHILD), c.timeLimit, nullptr });

        ::testing::internal::CaptureStderr();
        const auto answer = ask (poolThread, scanner, vst, c.file);
        const auto output = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ (answer.examined, c.examined);
        EXPECT_EQ (answer.names, c.names);

        // Every type kept must belong to the file asked, which is how the foreign type is seen to
        // be dropped.
        for (auto& file : answer.files)
            EXPECT_EQ (file, c.file);

        // The child lives on only after a good answer; a second file on the same thread then
        // goes to a working child in any case.
        const auto next = ask (poolThread, scanner, vst, "/fake/next.so");
        EXPECT_TRUE (next.examined) << output;
        EXPECT_EQ (next.names, juce::StringArray { "next" });
    }
}

TEST_F (CustomPluginScannerTest, AChildLostWhileIdleIsReplacedInsteadOfBlamingTheNextFile)
{
    CustomPluginScanner scanner ("native", {}, { juce::File (DERIDO_FAKE_SCANNER_CHILD), 10s, nullptr });
    // The first question leaves one idle child, which is then killed from outside.
    ASSERT_TRUE (ask (poolThread, scanner, vst, "/fake/first.so").examined);

    const auto children = scantest::scannerChildrenOfThisProcess();
    ASSERT_EQ (children.size(), 1u);
    ::kill (children[0], SIGKILL);
    ASSERT_TRUE (scantest::waitUntilNoScannerChildren());

    // Asked at once after the kill and again after a pause, so the lost child is replaced whether
    // or not its loss was noticed before the question.
    for (const auto delay : { 0ms, 300ms })
    {
        SCOPED_TRACE (delay.count());
        std::this_thread::sleep_for (delay);
        const auto answer = ask (poolThread, scanner, vst, "/fake/innocent.so");
        EXPECT_TRUE (answer.examined);
        EXPECT_EQ (answer.names, juce::StringArray { "innocent" });

        // After the first question the new child is killed too, so the delayed question also meets
        // a lost child.
        if (delay == 0ms)
        {
            const auto next = scantest::scannerChildrenOfThisProcess();
            ASSERT_EQ (next.size(), 1u);
            ::kill (next[0], SIGKILL);
            ASSERT_TRUE (scantest::waitUntilNoScannerChildren());
        }
    }
}

TEST_F (CustomPluginScannerTest, AChildThatGoesDuringTheNextFileForAnEarlierOnesSakeIsNotBlamedOnIt)
{
    CustomPluginScanner scanner ("native", {}, { juce::File (DERIDO_FAKE_SCANNER_CHILD), 10s, nullptr });
    // The exit-soon reply is good, so its child stays and ends 200 ms later, during the next
    // question.
    ASSERT_TRUE (ask (poolThread, scanner, vst, "/fake/exit-soon.so").examined);

    // The child ends while it works on this file; a new child scans it.
    const auto answer = ask (poolThread, scanner, vst, "/fake/slow-1000.so");
    EXPECT_TRUE (answer.examined);
    EXPECT_EQ (answer.names, juce::StringArray { "slow-1000" });
}

TEST_F (CustomPluginScannerTest, AStopRequestEndsTheWaitAndTheChildWithoutBlacklisting)
{
    struct Case
    {
        const char* name;
        bool placeTaken;   // every place of the child limit is held elsewhere
    };

    for (const auto& c : { Case { "waiting for the child's reply", false }, Case { "waiting for a place for a child", true } })
    {
        SCOPED_TRACE (c.name);
        // One place only, so a place held elsewhere makes the scanner wait for it.
        auto limit = std::make_shared<ScannerChildLimit> (1);
        CustomPluginScanner scanner ("native", {}, { juce::File (DERIDO_FAKE_SCANNER_CHILD), 10s, limit });
        // When placeTaken, the only place is taken here and held for the whole iteration.
        ScannerChildLimit::Place heldElsewhere;

        if (c.placeTaken)
            heldElsewhere = limit->take ([] { return false; });

        std::atomic<bool> examined { false }, done { false };
        juce::OwnedArray<juce::PluginDescription> types;
        // Asked on a thread of its own, since this thread must call stop while the question waits.
        std::thread asking ([&]
        {
            examined = scanner.findPluginTypesFor (vst, types, "/fake/slow-5000.so");
            done = true;
        });

        // Waits until the scanner is seen waiting, either for a place or for the connected child's
        // reply to the five-second request.
        if (c.placeTaken)
            EXPECT_TRUE (support::pollUntil ([&] { return limit->getNumWaiting() > 0; }, 20s, 10ms));
        else
            EXPECT_TRUE (support::pollUntil (scantest::allScannerChildrenHaveConnected, 20s, 10ms));

        // A short pause makes sure the wait is under way before stop arrives.
        std::this_thread::sleep_for (200ms);
        const auto stopped = std::chrono::steady_clock::now();
        scanner.stop();

        // The result is not checked here; the time check below fails if the question did not end
        // within a second.
        support::pollUntil ([&] { return done.load(); }, 10s, 5ms);

        EXPECT_LT (std::chrono::steady_clock::now() - stopped, 1s);
        asking.join();
        // A stopped question counts as examined with no types, so the file is not treated as
        // failed.
        EXPECT_TRUE (examined);
        EXPECT_TRUE (types.isEmpty());
        EXPECT_TRUE (scantest::waitUntilNoScannerChildren (2s));

        // The place of the stopped child is free again; the one held elsewhere stays held.
        EXPECT_EQ (limit->getPlacesInUse(), c.placeTaken ? 1 : 0);
        EXPECT_EQ (limit->getNumWaiting(), 0);
    }
}

} // namespace
