/*
 * Runs PluginScannerThread with real scanner children against fixture plug-ins copied into a
 * temporary PluginFolder. It checks the lists, blacklists, progress reports and log lines each
 * scan ends with. ScanRecorder builds each thread and records its ending (result or error) and its
 * progress; tests start the thread, wait for the ending and read the native XML back as a list.
 * Some tests share one ScannerChildLimit among several scans, or use a PluginScannerThreadSlot, to
 * check how scans share and give up children. TearDown checks after every test that no scanner
 * child outlived it.
 */
#include "scanning/PluginScannerThread.h"
#include "scanning/PluginScannerThreadSlot.h"

#include "ScanTestSupport.h"
#include "support/Fixtures.h"
#include "support/Polling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using scantest::PluginFolder;
using scantest::ScanRecorder;
using ::testing::HasSubstr;

// Copied into a std::string so it can be joined with paths in the expected "file|name" entries.
const std::string gainName (fixtures::gain::pluginName);

class PluginScannerThreadTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Runs after each test body, so a scan that leaves a child behind fails even when the
        // test's own checks passed.
        EXPECT_TRUE (scantest::waitUntilNoScannerChildren()) << "a scanner child was left running";
    }

    SearchPathsByFormat searchPaths (std::initializer_list<const char*> vst3, std::initializer_list<const char*> vst) const
    {
        // Both formats are always present, empty when no folders are given. Each sub-folder name
        // is resolved under the test's own temporary folder.
        SearchPathsByFormat paths { { "VST3", {} }, { "VST", {} } };

        for (auto* subFolder : vst3)
            paths["VST3"].add (folder.folder (subFolder));

        for (auto* subFolder : vst)
            paths["VST"].add (folder.folder (subFolder));

        return paths;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PluginFolder folder;
};

TEST_F (PluginScannerThreadTest, ListsWhatLoadsAndBlacklistsWhatCrashesOrHangs)
{
    const auto gain = folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");
    const auto gainCrash = folder.add (fixtures::gainCrashVst3(), "vst3", "GainCrash.vst3");
    const auto gainHang = folder.add (fixtures::gainHangVst3(), "vst3", "GainHang.vst3");
    const auto shell = folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    const auto crash = folder.add (fixtures::crashVst2(), "vst", "Crash.so");
    const auto hang = folder.add (fixtures::hangVst2(), "vst", "Hang.so");
    folder.add (fixtures::noEntryVst2(), "vst", "NoEntry.so");
    folder.add (fixtures::notALibraryVst2(), "vst", "NotALibrary.so");

    ScanRecorder recorder;
    // "vst3/missing" does not exist and "vst" is given twice; the printed search paths below show
    // both dropped.
    auto paths = searchPaths ({ "vst3", "vst3/missing" }, { "vst", "vst" });

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // With a 5 s limit per file, the hanging plug-ins end up on the blacklist along with the
    // crashing ones.
    auto thread = recorder.makeThread ({}, std::move (paths), { "native" }, scantest::realScanner (5s));
    thread->start();
    auto& outcome = recorder.waitForEnding();
    const auto output = ::testing::internal::GetCapturedStdout();
    const auto errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (outcome.result.has_value()) << errors;
    EXPECT_FALSE (outcome.error.has_value());
    ASSERT_EQ (outcome.result->size(), 1u);

    const auto list = scantest::readList (*outcome.result, "native");
    EXPECT_EQ (scantest::typesOf (*list), (std::set<std::string> { gain + "|" + gainName, shell + "|Shell Invert", shell + "|Shell Pass" }));
    EXPECT_EQ (scantest::blacklistOf (*list), (std::set<std::string> { gainCrash, gainHang, crash, hang }));

    // Every file a job took up is reported once, by the name its format gives it (the path),
    // except the one that emptied its pass.
    std::set<std::string> names;

    // Collects the eight files placed directly in the vst and vst3 folders; the parent-folder
    // check leaves out anything nested deeper.
    for (auto& entry : std::filesystem::recursive_directory_iterator (folder.folder ("").toStdString()))
        if (entry.path().extension() == ".so" || entry.path().extension() == ".vst3")
            if (entry.path().parent_path().filename() == "vst" || entry.path().parent_path().filename() == "vst3")
                names.insert (entry.path().string());

    ASSERT_EQ (names.size(), 8u);
    // There are three VST3 files and five VST files, and each pass reports all but its last file:
    // 2 + 4 = 6 names, all different and all among the eight.
    EXPECT_EQ (outcome.progress.size(), (3u - 1u) + (5u - 1u));
    EXPECT_EQ (std::set<std::string> (outcome.progress.begin(), outcome.progress.end()).size(), outcome.progress.size());

    for (auto& name : outcome.progress)
        EXPECT_EQ (names.count (name), 1u) << name;

    // Missing folders and repeated ones are gone from the search path.
    EXPECT_EQ (output, "scan: Search path for VST3: " + folder.folder ("vst3").toStdString() + "\n"
                       "scan: Search path for VST: " + folder.folder ("vst").toStdString() + "\n");
    // The log opens with the native scan's heading and ends with a --- line.
    EXPECT_THAT (errors, ::testing::StartsWith ("scan: Scanning for architecture native with blacklist:\n"));
    EXPECT_THAT (errors, HasSubstr ("scan: Scan finished for architecture native with blacklist:\n"));
    // Blacklist entries are logged with one extra space of indent under their heading; a hanging
    // bundle must be among them.
    EXPECT_THAT (errors, HasSubstr ("scan:  " + gainHang + "\n"));
    EXPECT_THAT (errors, ::testing::EndsWith ("---\n"));
}

TEST_F (PluginScannerThreadTest, ManyFilesFailingAtOnceAreAllBlacklistedAndNothingElse)
{
    std::set<std::string> failing;

    // Eight crashing libraries in one pass give many failures close together.
    for (int i = 0; i < 8; ++i)
        failing.insert (folder.add (fixtures::crashVst2(), "vst", "Crash" + std::to_string (i) + ".so"));

    // A VST3 bundle must keep its name, which names the library inside it.
    for (int i = 0; i < 4; ++i)
        failing.insert (folder.add (fixtures::gainCrashVst3(), "vst3/" + std::to_string (i), "GainCrash.vst3"));

    const auto shell = folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    const auto gain = folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto thread = recorder.makeThread ({}, searchPaths ({ "vst3" }, { "vst" }), { "native" }, scantest::realScanner());
    thread->start();
    auto& outcome = recorder.waitForEnding();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (outcome.result.has_value());
    const auto list = scantest::readList (*outcome.result, "native");
    // The blacklist holds exactly the failing files, so no working file was blamed for a
    // neighbour's crash.
    EXPECT_EQ (scantest::blacklistOf (*list), failing);
    EXPECT_EQ (scantest::typesOf (*list), (std::set<std::string> { gain + "|" + gainName, shell + "|Shell Invert", shell + "|Shell Pass" }));
}

TEST_F (PluginScannerThreadTest, ALaterArchitectureSkipsWhatAnEarlierOneListed)
{
    const auto shell = folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    const auto crash = folder.add (fixtures::crashVst2(), "vst", "Crash.so");

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    // native is scanned first, then x86_64.
    auto thread = recorder.makeThread ({}, searchPaths ({}, { "vst" }), { "native", "x86_64" }, scantest::realScanner());
    thread->start();
    auto& outcome = recorder.waitForEnding();
    const auto errors = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (outcome.result.has_value()) << errors;
    ASSERT_EQ (outcome.result->size(), 2u);

    const auto native = scantest::readList (*outcome.result, "native");
    EXPECT_EQ (scantest::typesOf (*native), (std::set<std::string> { shell + "|Shell Invert", shell + "|Shell Pass" }));
    EXPECT_EQ (scantest::blacklistOf (*native), (std::set<std::string> { crash }));

    // No child runs under another architecture here, so what is not skipped fails there.
    const auto other = scantest::readList (*outcome.result, "x86_64");
    EXPECT_TRUE (scantest::typesOf (*other).empty());
    EXPECT_EQ (scantest::blacklistOf (*other), (std::set<std::string> { crash }));
    // Each skipped file gets its own log line.
    EXPECT_THAT (errors, HasSubstr ("Skipping " + shell + "\n"));
    EXPECT_THAT (errors, HasSubstr ("scan: Scanning for architecture x86_64 with blacklist:\n"));
}

TEST_F (PluginScannerThreadTest, LinksBackIntoASearchedFolderListEachPluginOnce)
{
    folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");
    folder.add (fixtures::shellPairVst2(), "vst/sub", "ShellPair.so");
    folder.add (fixtures::noEntryVst2(), "vst", "NoEntry.so");

    struct Catalogue
    {
        std::set<std::string> types, blacklist;
        int loads = 0;
        size_t progress = 0;
    };

    // Each run makes a fresh recorder and thread over the same folders. It returns what the scan
    // listed, how many files were loaded (counted by the children's report lines) and how many
    // progress reports came.
    const auto scan = [&]
    {
        ScanRecorder recorder;
        ::testing::internal::CaptureStderr();
        auto thread = recorder.makeThread ({}, searchPaths ({ "vst3" }, { "vst" }), { "native" }, scantest::realScanner());
        thread->start();
        auto& outcome = recorder.waitForEnding();
        const auto errors = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE (outcome.result.has_value()) << errors;

        if (! outcome.result.has_value())
            return Catalogue {};

        const auto list = scantest::readList (*outcome.result, "native");
        return Catalogue { scantest::typesOf (*list), scantest::blacklistOf (*list),
                           scantest::countLines (errors, "findAllTypesForFile ("), outcome.progress.size() };
    };

    const auto plain = scan();
    // The gain type and the shell's two types.
    ASSERT_EQ (plain.types.size(), 3u);

    // A loop under each format's folder, and a second name for a folder already searched.
    const std::filesystem::path root = folder.folder ("").toStdString();
    // Each "loop" link points at its parent, so following links would descend forever; "alias"
    // reaches vst/sub a second time under another name.
    std::filesystem::create_directory_symlink ("..", root / "vst" / "sub" / "loop");
    std::filesystem::create_directory_symlink ("..", root / "vst3" / "loop");
    std::filesystem::create_directory_symlink (root / "vst" / "sub", root / "vst" / "alias");

    const auto looped = scan();
    EXPECT_EQ (looped.types, plain.types);
    EXPECT_EQ (looped.blacklist, plain.blacklist);
    // Equal load counts show that no file was loaded a second time through a link.
    EXPECT_EQ (looped.loads, plain.loads);
    EXPECT_EQ (looped.progress, plain.progress);
}

TEST_F (PluginScannerThreadTest, AScanWhoseChildrenCannotStartEndsWithAnErrorAndBlamesNoFile)
{
    for (int i = 0; i < 6; ++i)
        folder.add (fixtures::shellPairVst2(), "vst", "Shell" + std::to_string (i) + ".so");

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    // The executable does not exist, so every child launch fails before it connects.
    auto thread = recorder.makeThread ({}, searchPaths ({}, { "vst" }), { "native" },
                                       { juce::File ("/nonexistent/quorvel-derido"), 10s, nullptr });
    thread->start();
    auto& outcome = recorder.waitForEnding (30s);
    const auto errors = ::testing::internal::GetCapturedStderr();

    // The scan ends well inside the 10 s limit: a child that cannot start ends the scan at once
    // instead of waiting out the time limit.
    EXPECT_LT (std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE (outcome.result.has_value());
    EXPECT_EQ (outcome.error, std::optional<std::string> (PluginScannerThread::scannerStartError));
    // Logged once, though six files were waiting to be scanned.
    EXPECT_EQ (scantest::countLines (errors, PluginScannerThread::scannerStartError), 1) << errors;
    EXPECT_THAT (errors, HasSubstr ("/nonexistent/quorvel-derido ended with status 255 before it connected"));
}

TEST_F (PluginScannerThreadTest, AnIncrementalScanLoadsOnlyFilesThatAreNeitherListedNorBlacklisted)
{
    folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");
    folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    folder.add (fixtures::crashVst2(), "vst", "Crash.so");
    const auto noEntry = folder.add (fixtures::noEntryVst2(), "vst", "NoEntry.so");
    const auto notALibrary = folder.add (fixtures::notALibraryVst2(), "vst", "NotALibrary.so");

    ScanRecorder first;
    ::testing::internal::CaptureStderr();
    auto firstThread = first.makeThread ({}, searchPaths ({ "vst3" }, { "vst" }), { "native" }, scantest::realScanner());
    firstThread->start();
    auto& firstOutcome = first.waitForEnding();
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE (firstOutcome.result.has_value());

    PluginListXmlByArchitecture previous;
    // Copies the first result's XML so the first outcome can still be read afterwards; the second
    // scan takes the copy as what is already known.
    previous.emplace ("native", std::make_unique<juce::XmlElement> (*firstOutcome.result->at ("native")));

    ScanRecorder second;
    ::testing::internal::CaptureStderr();
    auto secondThread = second.makeThread (std::move (previous), searchPaths ({ "vst3" }, { "vst" }), { "native" }, scantest::realScanner());
    secondThread->start();
    auto& secondOutcome = second.waitForEnding();
    const auto errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE (secondOutcome.result.has_value());

    // Files that gave no types without failing are the only ones loaded again.
    EXPECT_EQ (scantest::countLines (errors, "findAllTypesForFile ("), 2) << errors;
    // Each of the two was loaded by a single scanner child.
    EXPECT_EQ (scantest::scannerPidsFor (errors, noEntry).size(), 1u);
    EXPECT_EQ (scantest::scannerPidsFor (errors, notALibrary).size(), 1u);

    const auto before = scantest::readList (*firstOutcome.result, "native");
    const auto after = scantest::readList (*secondOutcome.result, "native");
    EXPECT_EQ (scantest::typesOf (*after), scantest::typesOf (*before));
    EXPECT_EQ (scantest::blacklistOf (*after), scantest::blacklistOf (*before));
}

TEST_F (PluginScannerThreadTest, DestroyingTheThreadStopsTheScanAndItsChildren)
{
    folder.add (fixtures::hangVst2(), "vst", "Hang.so");

    for (int i = 0; i < 6; ++i)
        folder.add (fixtures::shellPairVst2(), "vst", "Shell" + std::to_string (i) + ".so");

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto thread = recorder.makeThread ({}, searchPaths ({}, { "vst" }), { "native" }, scantest::realScanner (30s));
    thread->start();

    // The stop is timed from children that run, not from ones still starting: a launch is not
    // given up half way. The other scan threads start theirs meanwhile.
    EXPECT_TRUE (support::pollUntil (scantest::allScannerChildrenHaveConnected, 20s, 10ms));
    std::this_thread::sleep_for (500ms);
    EXPECT_TRUE (support::pollUntil (scantest::allScannerChildrenHaveConnected, 20s, 10ms));
    const auto stopped = std::chrono::steady_clock::now();
    // Destroying the thread is the stop, and the 3 s check below times it.
    thread.reset();
    ::testing::internal::GetCapturedStderr();

    // Stopping must take under 3 s, though the hanging plug-in has a 30 s limit.
    EXPECT_LT (std::chrono::steady_clock::now() - stopped, 3s);
    const auto& outcome = recorder.get();
    // The thread still reports exactly one ending, with the early-termination error and no result.
    EXPECT_EQ (outcome.endings, 1);
    EXPECT_FALSE (outcome.result.has_value());
    EXPECT_EQ (outcome.error, std::optional<std::string> (PluginScannerThread::earlyTerminationError));
}

TEST_F (PluginScannerThreadTest, ASlotStopsItsPreviousScanAndTakesNoneOnceClosed)
{
    folder.add (fixtures::hangVst2(), "vst", "Hang.so");
    folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");

    ::testing::internal::CaptureStderr();
    PluginScannerThreadSlot slot;
    ScanRecorder first, second, third;

    // The first scan includes a hanging plug-in, so it is still running when the second one is
    // installed.
    ASSERT_TRUE (slot.install (first.makeThread ({}, searchPaths ({}, { "vst" }), { "native" }, scantest::realScanner (30s))));

    // Waits until the first scan has a child, so installing the second really stops a running
    // scan.
    EXPECT_TRUE (support::pollUntil ([] { return ! scantest::scannerChildrenOfThisProcess().empty(); }, 20s, 10ms));

    // The second scan searches no folders, so it ends quickly with an empty result.
    ASSERT_TRUE (slot.install (second.makeThread ({}, searchPaths ({}, {}), { "native" }, scantest::realScanner (30s))));

    // The first scan has ended by the time the second one is in the slot.
    EXPECT_EQ (first.get().error, std::optional<std::string> (PluginScannerThread::earlyTerminationError));
    EXPECT_TRUE (second.waitForEnding().result.has_value());

    slot.close();
    EXPECT_TRUE (slot.isClosed());
    // A closed slot refuses the thread; the 100 ms wait gives a started scan time to report an
    // ending.
    EXPECT_FALSE (slot.install (third.makeThread ({}, searchPaths ({}, { "vst" }), { "native" }, scantest::realScanner())));
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (third.get().endings, 0);
    ::testing::internal::GetCapturedStderr();
}

/** Samples, until destroyed, how many scanner children of this process run at once. */
class ScannerChildCounter
{
public:
    // The thread member is declared after done and most, so both exist before the lambda starts
    // reading them. Only this thread writes most, and most only grows, so a load followed by a
    // store loses no update.
    ScannerChildCounter()
        : thread ([this]
        {
            while (! done)
            {
                const auto count = (int) scantest::scannerChildrenOfThisProcess().size();
                most = std::max (most.load(), count);
                std::this_thread::sleep_for (2ms);
            }
        })
    {
    }

    ~ScannerChildCounter() { stop(); }

    /** The most children seen at once up to now. */
    int getMost() const { return most; }

    // Can be called more than once: the join happens only while the thread is joinable, and the
    // destructor calls stop again.
    void stop()
    {
        done = true;

        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> done { false };
    std::atomic<int> most { 0 };
    std::thread thread;
};

TEST_F (PluginScannerThreadTest, ManyScansAtOnceShareTheHostsScannerChildrenAndAllListTheSame)
{
    const auto gain = folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");
    const auto shell = folder.add (fixtures::shellPairVst2(), "vst", "ShellPair.so");
    const auto crash = folder.add (fixtures::crashVst2(), "vst", "Crash.so");

    // One limit shared by all sixteen scans.
    auto limit = std::make_shared<ScannerChildLimit>();
    constexpr int numScans = 16;
    std::vector<std::unique_ptr<ScanRecorder>> recorders;
    std::vector<std::unique_ptr<PluginScannerThread>> threads;

    ::testing::internal::CaptureStderr();
    // Sampling starts before any scan starts.
    ScannerChildCounter counter;

    for (int i = 0; i < numScans; ++i)
    {
        recorders.push_back (std::make_unique<ScanRecorder>());
        threads.push_back (recorders.back()->makeThread ({}, searchPaths ({ "vst3" }, { "vst" }), { "native" },
                                                         scantest::realScanner (10s, limit)));
        threads.back()->start();
    }

    for (auto& recorder : recorders)
        recorder->waitForEnding();

    // Sampling stops before the threads are destroyed, so getMost covers the scans' whole run.
    counter.stop();
    threads.clear();
    const auto errors = ::testing::internal::GetCapturedStderr();

    // Sixteen scans at once never had more children than the limit's default number of places, and
    // at least one child was seen.
    EXPECT_LE (counter.getMost(), ScannerChildLimit::defaultPlaces);
    EXPECT_GE (counter.getMost(), 1);
    // Every place taken was given back.
    EXPECT_EQ (limit->getPlacesInUse(), 0);

    for (auto& recorder : recorders)
    {
        const auto& outcome = recorder->get();
        ASSERT_TRUE (outcome.result.has_value()) << outcome.error.value_or ("no ending") << "\n" << errors;
        const auto list = scantest::readList (*outcome.result, "native");
        EXPECT_EQ (scantest::typesOf (*list), (std::set<std::string> { gain + "|" + gainName, shell + "|Shell Invert", shell + "|Shell Pass" }));
        EXPECT_EQ (scantest::blacklistOf (*list), (std::set<std::string> { crash }));
    }
}

TEST_F (PluginScannerThreadTest, AScanWaitsForAPlaceWithoutItCountingAgainstTheTimeLimit)
{
    const auto gain = folder.add (fixtures::gainVst3(), "vst3", "Gain.vst3");

    // A limit of one place, already taken before the scan starts, so the scan has to wait; take's
    // result holds the place while it lives.
    auto limit = std::make_shared<ScannerChildLimit> (1);
    auto heldByAnotherScan = limit->take ([] { return false; });
    const auto timeLimit = 5s;

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto thread = recorder.makeThread ({}, searchPaths ({ "vst3" }, {}), { "native" }, scantest::realScanner (timeLimit, limit));
    thread->start();

    // The scan waits its turn, longer than a file may take, and starts no child meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit + 1s;
    bool childStarted = false;

    while (std::chrono::steady_clock::now() < deadline)
    {
        childStarted = childStarted || ! scantest::scannerChildrenOfThisProcess().empty();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    EXPECT_FALSE (childStarted);
    // The scan is queued on the limit and has not ended, so the wait did not count as a file
    // timing out.
    EXPECT_EQ (limit->getNumWaiting(), 1);
    EXPECT_EQ (recorder.get().endings, 0);

    // Dropping the held place lets the waiting scan start; it must then list the gain plug-in
    // without blacklisting it.
    heldByAnotherScan = {};
    const auto& outcome = recorder.waitForEnding();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE (outcome.result.has_value());
    const auto list = scantest::readList (*outcome.result, "native");
    EXPECT_EQ (scantest::typesOf (*list), (std::set<std::string> { gain + "|" + gainName }));
    EXPECT_TRUE (scantest::blacklistOf (*list).empty());
}

TEST_F (PluginScannerThreadTest, EveryDebianVst2PluginIsListedAndNoneBlacklisted)
{
    const juce::File debianFolder ("/usr/lib/vst");

    // Skipped when the system plug-in packages are not installed.
    if (! debianFolder.isDirectory())
        GTEST_SKIP() << "the packages dpf-plugins-vst and lsp-plugins-vst are not installed";

    // The folders also hold libraries that plug-ins share, which are no plug-ins themselves.
    juce::VSTPluginFormat vst;
    juce::StringArray files;

    // Searched recursively; only files that export the VST2 entry point count as plug-ins.
    for (auto& file : vst.searchPathsForPlugins (juce::FileSearchPath (debianFolder.getFullPathName()), true, true))
        if (scantest::exportsVst2EntryPoint (file.toStdString()))
            files.add (file);

    // Requires more than 100 such files, so a near-empty folder cannot pass.
    ASSERT_GT (files.size(), 100);

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    // None of these hangs: the time limit only has to outlast a slow load on a loaded machine.
    auto thread = recorder.makeThread ({}, { { "VST3", {} }, { "VST", juce::FileSearchPath (debianFolder.getFullPathName()) } },
                                       { "native" }, scantest::realScanner (60s));
    thread->start();
    auto& outcome = recorder.waitForEnding();
    const auto errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE (outcome.result.has_value());

    const auto list = scantest::readList (*outcome.result, "native");
    EXPECT_TRUE (list->getBlacklistedFiles().isEmpty()) << list->getBlacklistedFiles().joinIntoString ("\n");

    std::set<juce::String> listedFiles;

    for (auto& type : list->getTypes())
        listedFiles.insert (type.fileOrIdentifier);

    // Every plug-in file has at least one listed type.
    for (auto& file : files)
        EXPECT_EQ (listedFiles.count (file), 1u) << file << " is not listed";
}

TEST_F (PluginScannerThreadTest, ScannersWritingAtOnceLeaveEveryLineWhole)
{
    // Long names make long lines, which a child writing piece by piece would split.
    const std::string longName (160, 'n');
    std::set<std::string> files;

    // 48 shells with 160-character names, so several children at once log lines longer than 160
    // characters.
    for (int i = 0; i < 48; ++i)
        files.insert (folder.add (fixtures::shellPairVst2(), "vst", longName + std::to_string (i) + ".so"));

    ScanRecorder recorder;
    ::testing::internal::CaptureStderr();
    auto thread = recorder.makeThread ({}, searchPaths ({}, { "vst" }), { "native" }, scantest::realScanner());
    thread->start();
    auto& outcome = recorder.waitForEnding();
    const auto errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE (outcome.result.has_value());

    // Each child's own line, and the three that JUCE's VST host logs for every file.
    const std::regex reportLine (R"(findAllTypesForFile \(pid [0-9]+\) (/[^ ]+\.so) has 2 types \(in [0-9.e+-]+ ms\))");
    const std::regex frameworkLine (R"((Attempting to load VST: /[^ ]+\.so|Creating VST instance: n+[0-9]+|Initialising VST: n+[0-9]+ \(1\.0\.0\.0\)))");
    std::set<std::string> reported;
    std::istringstream lines (errors);

    for (std::string line; std::getline (lines, line);)
    {
        // Lines about other matters are skipped. Any line that mentions a report or a long name
        // must match one of the two patterns in full, so a line cut short or joined to another
        // fails.
        if (line.find ("findAllTypesForFile") == std::string::npos && line.find (longName) == std::string::npos)
            continue;

        std::smatch match;

        if (std::regex_match (line, match, reportLine))
            reported.insert (match[1].str());
        else
            EXPECT_TRUE (std::regex_match (line, frameworkLine)) << "a broken line: " << line;
    }

    // Every file was reported by exactly one whole report line.
    EXPECT_EQ (reported, files);
}

} // namespace
