/*
 * Drives a real host process over its WebSocket to test plug-in scanning from end to end. The host
 * scans in separate scanner children and sends progress and final replies. Plug-ins that crash or
 * hang are blacklisted, and the lists are stored in the settings file. A second request, a closed
 * connection or the host quitting stops a scan, and bad requests are refused. Each fixture test
 * starts a host after its plug-in folders exist, waits for its port, and finally checks that no
 * scanner child is left. Children are told apart by their command-line marker, and stored lists
 * are read back as a worker would read them.
 */
#include "scanning/PluginLists.h"
#include "scanning/PluginTypeChoice.h"
#include "support/ChildProcesses.h"
#include "support/Fixtures.h"
#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/TemporaryFolder.h"
#include "support/TemporarySettings.h"
#include "support/WebSocketTestClient.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using support::HostProcess;
using support::WebSocketTestClient;

// The host sends this first on every connection. It is compared byte for byte, both in connect and
// in the test that builds its own client.
const std::string greeting = "\xF0\x9F\xAB\xA1 hello fellow nerds (protocol 2)";
// Only this argument tells scanner children apart from the host's other children when they are
// found or counted.
const std::string scannerArgument = "--quorvelbridgepluginhostscanner:";
// Marks worker children. Tests count them to check that a refused request starts none and a valid
// start launches exactly one.
const std::string workerArgument = "--quorvelbridgeworker:";

/** A folder of plug-ins for the host's scans: VST2 ones named by VST_PATH (the VST format's
    default folders), VST3 ones given as the host's own VST3 folder. */
class PluginFolder
{
public:
    // The prefix is handed to the temporary folder. The fixture gives the VST3 folder its own
    // prefix to fix how its paths sort against the VST2 ones.
    explicit PluginFolder (const std::string& prefix = "derido-vst2-test") : folder (prefix) {}

    // Returns the file's path, which the tests compare with the "fileOrIdentifier" that the host
    // reports.
    std::string add (const std::filesystem::path& fixture, const std::string& name) { return folder.add (fixture, name); }

    std::string path() const { return folder.path().string(); }

private:
    // Held by value, so the folder lasts exactly as long as this object.
    const support::TemporaryFolder folder;
};

/** What a scan sent: its progress messages, then its one final message. */
struct ScanReplies
{
    // Paths in the order they arrived, with duplicates kept so that a test can detect a path
    // reported twice.
    std::vector<std::string> progress;
    // Kept as raw text rather than parsed JSON, so tests compare the host's exact output.
    std::string final;
};

// Reads until a message without a "progress" key arrives. The timeout applies to each read, so a
// scan that keeps sending progress can run longer than it. A message that is not JSON makes the
// parser throw out of this call.
ScanReplies readScanReplies (WebSocketTestClient& client, std::chrono::seconds timeout = 120s)
{
    ScanReplies replies;

    for (;;)
    {
        const auto text = client.read (timeout).data;
        const auto json = nlohmann::json::parse (text);

        if (json.contains ("progress"))
        {
            replies.progress.push_back (json["progress"].get<std::string>());
            continue;
        }

        replies.final = text;
        return replies;
    }
}

// Overlapping matches count too, because each search restarts one byte past the last hit: "aa"
// occurs twice in "aaa".
int countOccurrences (const std::string& text, const std::string& part)
{
    int count = 0;

    for (auto at = text.find (part); at != std::string::npos; at = text.find (part, at + 1))
        ++count;

    return count;
}

/** The lists stored in the host's settings file, as a worker started now would read them. */
PluginListsByArchitecture readStoredListsOf (const HostProcess& host)
{
    // Opens the file afresh on each call, so the result reflects the host's latest write and not a
    // cached copy.
    const auto settings = support::openSettingsFile (
        juce::File ((host.getConfigFolder() / "Quorvel Derido" / "Quorvel Derido.settings").string()));

    PluginListsByArchitecture lists;
    // A host that stored nothing yields an empty map, which the stopped-scan test expects.
    loadPluginListsFromSettings (lists, *settings);
    return lists;
}

class ScanOperationsTest : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, so no test runs against port 0.
    void SetUp() override
    {
        const auto listening = host.waitForListeningPort();
        ASSERT_TRUE (listening.has_value()) << host.getOutput();
        port = *listening;
    }

    void TearDown() override
    {
        // Runs after every fixture test, so each test must end or cancel its scans within ten
        // seconds of its last step.
        EXPECT_TRUE (support::waitUntilNoChildProcesses (host.getPid(), scannerArgument, 10s)) << "a scanner child was left running";
    }

    std::string addVst3 (const std::filesystem::path& fixture, const std::string& name) { return vst3.add (fixture, name); }

    std::unique_ptr<WebSocketTestClient> connect()
    {
        auto client = std::make_unique<WebSocketTestClient> (port);
        // A wrong greeting is recorded as a failure, but the client is still returned so the test
        // can go on.
        EXPECT_EQ (client->readText(), greeting);
        return client;
    }

    PluginListsByArchitecture readStoredLists() { return readStoredListsOf (host); }

    PluginFolder vst2;
    PluginFolder vst3 { "derido-test-vst3" };   // its files sort before those of vst2
    // Members are built in declaration order, so both folders exist before the host starts. The
    // host gets VST_PATH set to the VST2 folder and the VST3 folder as its own search folder.
    HostProcess host { HostProcess::Options { {}, { { "VST_PATH", vst2.path() } }, DERIDO_EXECUTABLE, { vst3.path() } } };
    int port = 0;
};

// nlohmann's default object keeps its keys sorted, so dump() writes them alphabetically. The final
// reply is compared against that text.
nlohmann::json pluginRecord (const std::string& name, const std::string& file, const std::string& format, const std::string& version)
{
    return { { "architecture", "native" },
             { "descriptiveName", name },
             { "fileOrIdentifier", file },
             { "isInstrument", false },
             { "manufacturerName", std::string (fixtures::manufacturerName) },
             { "name", name },
             { "numInputChannels", 2 },
             { "numOutputChannels", 2 },
             { "pluginFormatName", format },
             { "version", version } };
}

TEST_F (ScanOperationsTest, AScanListsWhatLoadsBlacklistsWhatFailsAndListingAgainLoadsNothingNew)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto gain = addVst3 (fixtures::gainVst3(), "Gain.vst3");
    const auto gainCrash = addVst3 (fixtures::gainCrashVst3(), "GainCrash.vst3");
    const auto gainHang = addVst3 (fixtures::gainHangVst3(), "GainHang.vst3");
    const auto shell = vst2.add (fixtures::shellPairVst2(), "ShellPair.so");
    const auto crash = vst2.add (fixtures::crashVst2(), "Crash.so");
    const auto hang = vst2.add (fixtures::hangVst2(), "Hang.so");
    const auto noEntry = vst2.add (fixtures::noEntryVst2(), "NoEntry.so");
    const auto notALibrary = vst2.add (fixtures::notALibraryVst2(), "NotALibrary.so");

    auto client = connect();
    client->sendText (R"({"op":"scanPlugins"})");
    // Eight files: gain and the shell load, the crash and hang fixtures fail, and the no-entry and
    // not-a-library files give no types.
    const auto scan = readScanReplies (*client);

    // Records in byte order of their files; the shell is described by the type whose name
    // comes first. JUCE writes the shell's vendor version 1000 as "1.0.0.0".
    const nlohmann::json expected { { "plugins", nlohmann::json::array ({
        pluginRecord (std::string (fixtures::gain::pluginName), gain, "VST3", std::string (fixtures::gain::version)),
        pluginRecord ("Shell Invert", shell, "VST", "1.0.0.0") }) } };
    // The expected array lists gain first, so the test first confirms that gain's path sorts
    // before the shell's.
    ASSERT_LT (gain, shell);
    EXPECT_EQ (scan.final, expected.dump()) << host.getOutput();

    // Each pass reports every file it took up but the one that emptied it, by its path.
    const std::set<std::string> files { gain, gainCrash, gainHang, shell, crash, hang, noEntry, notALibrary };
    // With two passes, the 8 files give 8 - 2 = 6 progress paths.
    EXPECT_EQ (scan.progress.size(), files.size() - 2);
    // Turning the paths into a set shrinks it if any path was reported twice.
    EXPECT_EQ (std::set<std::string> (scan.progress.begin(), scan.progress.end()).size(), scan.progress.size());

    for (auto& name : scan.progress)
        EXPECT_EQ (files.count (name), 1u) << name;

    // The VST3 default folders are off: only the host's own folder is searched.
    EXPECT_NE (host.getOutput().find ("scan: Search path for VST3: " + vst3.path() + "\n"), std::string::npos) << host.getOutput();
    // The VST search path is exactly the folder given through VST_PATH.
    EXPECT_NE (host.getOutput().find ("scan: Search path for VST: " + vst2.path() + "\n"), std::string::npos);
    // The scanner children must be gone before the stored lists are read back.
    EXPECT_TRUE (support::waitUntilNoChildProcesses (host.getPid(), scannerArgument, 10s));

    // The stored lists are what a worker reads: the failing files are blacklisted, and the
    // shell's stored types give the same choice as the catalogue.
    const auto stored = readStoredLists();
    // Only the native architecture is available here, so exactly one list is stored.
    ASSERT_EQ (stored.size(), 1u);
    auto& native = *stored.at ("native");
    // The four crash and hang fixtures are blacklisted. The no-entry and not-a-library files are
    // not.
    EXPECT_EQ (std::set<juce::String> (native.getBlacklistedFiles().begin(), native.getBlacklistedFiles().end()),
               (std::set<juce::String> { gainCrash, gainHang, crash, hang }));
    // Three types: gain plus the two types of the shell pair.
    EXPECT_EQ (native.getNumTypes(), 3);
    const auto shellType = findPluginTypeForFile (native.getTypes(), shell);
    ASSERT_TRUE (shellType.has_value());
    EXPECT_EQ (shellType->name, "Shell Invert");

    // The identifier is empty, so the match has to come from the name and the manufacturer, and
    // the host answers with the shell's file.
    const nlohmann::json resolve { { "op", "resolvePlugin" }, { "identifier", "" }, { "name", "Shell Invert" },
                                   { "manufacturer", std::string (fixtures::manufacturerName) } };
    const nlohmann::json resolved { { "architecture", "native" }, { "found", true }, { "identifier", shell } };
    client->sendText (resolve.dump());
    EXPECT_EQ (client->readText(), resolved.dump());

    // Listing again loads only the files that gave no types without failing.
    const auto scansBefore = countOccurrences (host.getOutput(), "findAllTypesForFile (");
    client->sendText (R"({"op":"listPlugins"})");
    const auto list = readScanReplies (*client);
    EXPECT_EQ (list.final, scan.final);
    // What the host and its children write reaches the test's reader of their output maybe after the reply.
    support::pollUntil ([&] { return countOccurrences (host.getOutput(), "findAllTypesForFile (") - scansBefore >= 2; }, 10s);
    // Exactly two files are loaded again, the two that gave no types. Blacklisted files and files
    // with types are not loaded.
    EXPECT_EQ (countOccurrences (host.getOutput(), "findAllTypesForFile (") - scansBefore, 2) << host.getOutput();
}

TEST_F (ScanOperationsTest, ASecondRequestStopsTheFirstAndAClosedConnectionLeavesNoChild)
{
    // The hanging fixture keeps a scanner child busy, so later requests arrive while a scan is
    // running.
    vst2.add (fixtures::hangVst2(), "Hang.so");
    vst2.add (fixtures::shellPairVst2(), "ShellPair.so");

    {
        auto client = connect();
        client->sendText (R"({"op":"scanPlugins"})");

        // Polls until a scanner child exists, so the second request really interrupts a running
        // scan.
        while (support::findChildProcesses (host.getPid(), scannerArgument).empty())
            std::this_thread::sleep_for (10ms);

        client->sendText (R"({"op":"listPlugins"})");
        // The first request ends with the cancellation error. The second scan's replies are never
        // read.
        EXPECT_EQ (readScanReplies (*client, 10s).final, R"({"error":"Early thread termination requested"})");

        // The second scan runs; closing the connection stops it too.
        while (support::findChildProcesses (host.getPid(), scannerArgument).empty())
            std::this_thread::sleep_for (10ms);

        // Closes the connection while the second scan's child is running, to show that closing
        // also stops it.
        client->close();
    }

    // The host has to end the hung child on its own once the connection is gone.
    EXPECT_TRUE (support::waitUntilNoChildProcesses (host.getPid(), scannerArgument, 12s)) << host.getOutput();

    // Nothing of the stopped scans was stored: "scanPlugins" emptied the lists.
    auto client = connect();
    // "Shell Pass" is one of the shell pair's types. It stays unresolved because neither stopped
    // scan stored anything.
    client->sendText (R"({"op":"resolvePlugin","identifier":"","name":"Shell Pass","manufacturer":"Quorvel Test Fixtures"})");
    EXPECT_EQ (client->readText(), R"({"error":"Plugin could not be resolved"})");
    EXPECT_TRUE (readStoredLists().empty());
}

TEST_F (ScanOperationsTest, AHostThatQuitsDuringAScanLeavesNoScannerChild)
{
    vst2.add (fixtures::hangVst2(), "Hang.so");
    vst2.add (fixtures::shellPairVst2(), "ShellPair.so");

    auto client = connect();
    client->sendText (R"({"op":"scanPlugins"})");

    // The hanging plug-in holds its child's message thread, where the pipe's loss is heard.
    ASSERT_TRUE (host.waitForLine ("has 2 types", 30s).has_value()) << host.getOutput();
    const auto children = support::findChildProcesses (host.getPid(), scannerArgument);
    ASSERT_FALSE (children.empty());

    // Quitting during a scan must still exit with status 0.
    EXPECT_EQ (host.quit(), std::optional<int> (0)) << host.getOutput();
    // The scanner children get one second after the host exits to disappear.
    const auto deadline = std::chrono::steady_clock::now() + 1s;

    // Checks only the recorded pids, and only those still running with the scanner argument.
    while (! support::findRunningProcesses (children, scannerArgument).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (20ms);

    EXPECT_TRUE (support::findRunningProcesses (children, scannerArgument).empty()) << host.getOutput();
}

TEST_F (ScanOperationsTest, FiftyPagesScanningAtOnceGetTheSameCatalogueFromFourScannerChildrenAtMost)
{
    juce::ScopedJuceInitialiser_GUI juce;

    const auto gain = addVst3 (fixtures::gainVst3(), "Gain.vst3");
    const auto shell = vst2.add (fixtures::shellPairVst2(), "ShellPair.so");
    const auto crash = vst2.add (fixtures::crashVst2(), "Crash.so");

    constexpr int numPages = 50;
    std::vector<std::unique_ptr<WebSocketTestClient>> pages;

    for (int i = 0; i < numPages; ++i)
        pages.push_back (connect());

    // Children are counted through /proc while the scans run.
    std::atomic<bool> scansEnded { false };
    std::atomic<int> mostChildren { 0 };
    // Samples the number of scanner children every 2 ms until all readers finish. A child that
    // lives shorter than that can be missed.
    std::thread counter ([&]
    {
        while (! scansEnded)
        {
            const auto count = (int) support::findChildProcesses (host.getPid(), scannerArgument).size();
            // Only this thread writes mostChildren, so the separate load and store cannot lose an
            // update.
            mostChildren = std::max (mostChildren.load(), count);
            std::this_thread::sleep_for (2ms);
        }
    });

    // All requests are sent before any reply is read, so the fifty scans overlap.
    for (auto& page : pages)
        page->sendText (R"({"op":"scanPlugins"})");

    // Each page reads on its own thread, so that every one answers the server's pings.
    std::vector<std::string> finals (numPages);
    std::vector<std::thread> readers;

    for (int i = 0; i < numPages; ++i)
        readers.emplace_back ([&, i]
        {
            // A failed read is stored as text instead of escaping the thread, where an uncaught
            // exception would end the process. The mismatch then shows in the comparison below.
            try
            {
                finals[(size_t) i] = readScanReplies (*pages[(size_t) i], 300s).final;
            }
            catch (const std::exception& error)
            {
                finals[(size_t) i] = std::string ("no reply: ") + error.what();
            }
        });

    for (auto& reader : readers)
        reader.join();

    // Set only after every reader has joined, so the counter covers the whole time the scans run.
    scansEnded = true;
    counter.join();

    const nlohmann::json expected { { "plugins", nlohmann::json::array ({
        pluginRecord (std::string (fixtures::gain::pluginName), gain, "VST3", std::string (fixtures::gain::version)),
        pluginRecord ("Shell Invert", shell, "VST", "1.0.0.0") }) } };

    for (auto& final : finals)
        EXPECT_EQ (final, expected.dump());

    // However many pages scan, at most four scanner children run at once. The lower bound shows
    // that the counter saw a scan.
    EXPECT_LE (mostChildren.load(), 4);
    EXPECT_GE (mostChildren.load(), 1);
    // None of the shared scan's threads had to be killed by force.
    EXPECT_EQ (host.getOutput().find ("killing thread by force"), std::string::npos) << host.getOutput();

    const auto stored = readStoredLists();
    ASSERT_EQ (stored.size(), 1u);
    auto& native = *stored.at ("native");
    // Only the crash fixture could fail in this folder, so it alone is blacklisted.
    EXPECT_EQ (std::set<juce::String> (native.getBlacklistedFiles().begin(), native.getBlacklistedFiles().end()),
               (std::set<juce::String> { crash }));
    // The crash file gives no types, so the count is gain plus the shell pair's two.
    EXPECT_EQ (native.getNumTypes(), 3);

    // The host still serves a page at once.
    auto late = connect();
    late->sendText (R"({"op":"resolvePlugin","identifier":"","name":"Shell Pass","manufacturer":"Quorvel Test Fixtures"})");
    EXPECT_EQ (late->readText(), nlohmann::json ({ { "architecture", "native" }, { "found", true }, { "identifier", shell } }).dump());
}

TEST (ScanOperations, AHostWhoseExecutableIsGoneAnswersAScanWithAnErrorAndBlacklistsNothing)
{
    PluginFolder vst2;
    vst2.add (fixtures::shellPairVst2(), "ShellPair.so");

    // The host runs from a copy of the program, which goes once it runs, as after an upgrade.
    PluginFolder programFolder;
    const auto program = std::filesystem::path (programFolder.path()) / "quorvel-derido";
    std::filesystem::copy_file (DERIDO_EXECUTABLE, program);

    HostProcess host { HostProcess::Options { {}, { { "VST_PATH", vst2.path() } }, program.string() } };
    const auto port = host.waitForListeningPort();
    ASSERT_TRUE (port.has_value()) << host.getOutput();
    // Removed once the host is listening, so its later attempt to start a scanner from its own
    // program file fails.
    std::filesystem::remove (program);

    WebSocketTestClient client (*port);
    EXPECT_EQ (client.readText(), greeting);
    client.sendText (R"({"op":"scanPlugins"})");
    // The scan fails at once with this error instead of timing out.
    EXPECT_EQ (readScanReplies (client, 10s).final, R"({"error":"Could not start a plug-in scanner process"})") << host.getOutput();
    // The line reaches the test's reader of the host's output maybe after the reply.
    EXPECT_TRUE (host.waitForLine ("Could not start a plug-in scanner process", 10s).has_value()) << host.getOutput();
    // The failure is logged exactly once for the one request.
    EXPECT_EQ (countOccurrences (host.getOutput(), "Could not start a plug-in scanner process"), 1) << host.getOutput();

    // No file was ever tried, so no architecture's list may blacklist anything.
    for (auto& [architecture, list] : readStoredListsOf (host))
        EXPECT_TRUE (list->getBlacklistedFiles().isEmpty()) << list->getBlacklistedFiles().joinIntoString ("\n");
}

TEST_F (ScanOperationsTest, HostOperationsAnswerAtOnceAndWorkerOperationsAreRefused)
{
    auto client = connect();

    struct Case
    {
        const char* name;
        std::string request;
        std::string reply;   // empty: no reply at all
    };

    const Case cases[] = {
        { "a worker's operation", R"({"op":"resetPlugin"})", R"({"error":"Operation must be handled by a worker"})" },
        { "another worker's operation", R"({"op":"instantiatePlugin","pluginIdentifier":"x"})", R"({"error":"Operation must be handled by a worker"})" },
        { "a plug-in no list holds", R"({"op":"resolvePlugin","identifier":"/x.so","name":"X","manufacturer":"Y"})", R"({"error":"Plugin could not be resolved"})" },
        { "a start request without architecture", R"({"op":"startWorker","bufferSize":512,"sampleRate":48000})", "" },
        { "an architecture the host cannot run", R"({"op":"startWorker","bufferSize":512,"sampleRate":48000,"architecture":"x86_64"})", R"({"error":"Architecture not available"})" },
        { "an empty block", R"({"op":"startWorker","bufferSize":0,"sampleRate":48000,"architecture":"native"})", R"({"error":"Buffer size must be between 1 and 4096"})" },
        { "a block above 4096", R"({"op":"startWorker","bufferSize":8192,"sampleRate":48000,"architecture":"native"})", R"({"error":"Buffer size must be between 1 and 4096"})" },
        { "a sample rate of 0", R"({"op":"startWorker","bufferSize":512,"sampleRate":0,"architecture":"native"})", R"({"error":"Sample rate must be positive"})" },
        { "a negative sample rate", R"({"op":"startWorker","bufferSize":512,"sampleRate":-44100,"architecture":"native"})", R"({"error":"Sample rate must be positive"})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        client->sendText (c.request);
        const auto reply = client->readText();

        // An empty expected reply means the start message lacks a field it needs. Only the start
        // of the error text is checked.
        if (c.reply.empty())
            EXPECT_EQ (reply.rfind ("{\"error\":\"Not a ClientStartWorkerMessage", 0), 0u) << reply;
        else
            EXPECT_EQ (reply, c.reply);
    }

    // setAlwaysOnTop sends no reply, so 300 ms of silence counts as success.
    client->sendText (R"({"op":"setAlwaysOnTop","alwaysOnTop":true})");
    EXPECT_TRUE (client->isSilentFor (300ms));
    // Covers all the cases above, including those that reached the start-worker checks.
    EXPECT_TRUE (support::findChildProcesses (host.getPid(), workerArgument).empty()) << "a refused request started a worker";
}

TEST_F (ScanOperationsTest, StartingAWorkerLaunchesItsChildWithoutHoldingUpTheServer)
{
    auto client = connect();
    client->sendText (R"({"op":"startWorker","bufferSize":512,"sampleRate":48000,"architecture":"native"})");
    // Sent right after the start, to show the server answers it while the worker child is still
    // launching.
    client->sendText (R"({"op":"resolvePlugin","identifier":"/x.so","name":"X","manufacturer":"Y"})");

    // The worker's own reply may come first once it listens; the refusal does not wait for it.
    auto reply = client->read (1s).data;

    // Skips at most one message starting with the bearer token, which is the worker's reply when
    // it comes before the refusal.
    if (reply.rfind ("{\"bearerToken\":", 0) == 0)
        reply = client->read (1s).data;

    EXPECT_EQ (reply, R"({"error":"Plugin could not be resolved"})");

    // The child may take up to ten seconds to appear, because launching it does not block the
    // reply above.
    const auto deadline = std::chrono::steady_clock::now() + 10s;

    while (support::findChildProcesses (host.getPid(), workerArgument).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (20ms);

    // One start request launches exactly one worker child.
    EXPECT_EQ (support::findChildProcesses (host.getPid(), workerArgument).size(), 1u);

    // The seed and the token travel on the pipe, never on a command line or in the output.
    EXPECT_EQ (host.getOutput().find ("bearerToken"), std::string::npos);
}

} // namespace
