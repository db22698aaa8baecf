#include "app/DeridoApplication.h"

#include "support/ChildProcesses.h"
#include "support/Fixtures.h"
#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/TemporaryFolder.h"
#include "support/WebSocketTestClient.h"
#include "worker/PageSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

/*  The program's entry chooses the role: the host builds its services, and its worker and
    scanner children build only their own side of the pipe. In all three roles every thread
    carries a name of its own.
*/
namespace
{
using namespace std::chrono_literals;

// Linux keeps 15 characters of a thread's name.
const std::string launcherThread = "Worker launcher";
const std::string serverThread = "Websocket threa";

// A child has this thread of its pipe once it has chosen its role and connected to its host:
// a scanner JUCE's own, a worker one that sleeps until the host writes.
const std::string scannerPipeThread = "JUCE IPC";
const std::string workerPipeThread = "Child pipe";

struct CommandLineCase
{
    const char* commandLine;
    bool isChild;
};

TEST (DeridoApplicationRoles, ChildCommandLinesAreRecognisedByTheirIdAlone)
{
    const CommandLineCase cases[] = {
        { "", false },
        { "--quorvelbridgeworker:pipe-1", true },
        { "--quorvelbridgepluginhostscanner:pipe-2", true },
        { "   --quorvelbridgeworker:pipe", true },
        { "--quorvelbridgeworker", true },
        { "--quorvelbridge", false },
        { "quorvelbridgeworker:pipe", false },
        { "--QUORVELBRIDGEWORKER:pipe", false },
        { "--some-other-flag --quorvelbridgeworker:pipe", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        EXPECT_EQ (DeridoApplication::isChildProcessCommandLine (c.commandLine), c.isChild);
    }
}

long countOf (const std::vector<std::string>& names, const std::string& name)
{
    return std::count (names.begin(), names.end(), name);
}

/** The first child of the host with the command-line text that has connected to its host;
    nothing when none did within the time. */
std::optional<int> findConnectedChild (int hostPid, const std::string& commandLinePart, const std::string& pipeThread,
                                       std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const auto pid : support::findChildProcesses (hostPid, commandLinePart))
            if (countOf (support::threadNamesOf (pid), pipeThread) > 0)
                return pid;

        std::this_thread::sleep_for (10ms);
    }

    return {};
}

/** The thread names of findConnectedChild's child; empty when there is none. */
std::vector<std::string> threadsOfAConnectedChild (int hostPid, const std::string& commandLinePart, const std::string& pipeThread,
                                                   std::chrono::milliseconds timeout)
{
    const auto child = findConnectedChild (hostPid, commandLinePart, pipeThread, timeout);
    return child.has_value() ? support::threadNamesOf (*child) : std::vector<std::string>();
}

TEST (DeridoApplicationRoles, WorkerAndScannerChildrenStartNoLauncherThreadsAndNoControlServer)
{
    // A plug-in that hangs while it is scanned keeps its scanner child alive long enough to look at.
    const support::TemporaryFolder plugins { "derido-roles-test" };
    plugins.add (fixtures::hangVst2(), "Hang.so");
    support::HostProcess host (support::HostProcess::Options { {}, { { "VST_PATH", plugins.path().string() } } });

    const auto port = host.waitForListeningPort();
    ASSERT_TRUE (port.has_value()) << host.getOutput();

    support::WebSocketTestClient page (*port);
    page.read();   // the greeting
    page.sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
    const auto reply = page.read (20s).data;
    ASSERT_NE (reply.find ("\"port\""), std::string::npos) << reply;

    // The host has both once it has launched a worker: the names below are the ones to look for.
    // A thread the launcher has just started (a pipe's reader) carries its maker's name until it
    // names itself, so the count is the one the names settle at.
    const auto hostHasOneOfEach = [&]
    {
        const auto hostThreads = support::threadNamesOf (host.getPid());
        return countOf (hostThreads, launcherThread) == 1 && countOf (hostThreads, serverThread) == 1;
    };
    EXPECT_TRUE (support::pollUntil (hostHasOneOfEach, 10s)) << testing::PrintToString (support::threadNamesOf (host.getPid()));

    // The worker serves its page on a thread of the same name; the host's server is not built.
    const auto workerThreads = threadsOfAConnectedChild (host.getPid(), "--quorvelbridgeworker:", workerPipeThread, 10s);
    ASSERT_FALSE (workerThreads.empty()) << host.getOutput();
    EXPECT_EQ (countOf (workerThreads, launcherThread), 0);
    EXPECT_EQ (countOf (workerThreads, serverThread), 1);

    page.sendText (R"({"op":"scanPlugins"})");
    const auto scannerThreads = threadsOfAConnectedChild (host.getPid(), "--quorvelbridgepluginhostscanner:", scannerPipeThread, 30s);
    ASSERT_FALSE (scannerThreads.empty()) << host.getOutput();
    EXPECT_EQ (countOf (scannerThreads, launcherThread), 0);
    EXPECT_EQ (countOf (scannerThreads, serverThread), 0);
}

/** The threads of a running process, its main thread aside (that one's name is the process's),
    that have no name of their own: an empty one, or the executable's, which a thread made by the
    main thread keeps until it is named, and for good when the name it is given is longer than
    the 15 characters Linux keeps (Linux refuses it then). Each as "<thread id> <name>". */
std::vector<std::string> threadsWithoutANameOfTheirOwn (int pid)
{
    const auto executableName = std::filesystem::path (DERIDO_EXECUTABLE).filename().string().substr (0, 15);
    std::vector<std::string> unnamed;
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/task", error))
    {
        if (task.path().filename() == std::to_string (pid))
            continue;

        std::ifstream comm (task.path() / "comm");
        std::string name;
        std::getline (comm, name);

        if (name.empty() || name == executableName)
            unnamed.push_back (task.path().filename().string() + " " + name);
    }

    return unnamed;
}

/** threadsWithoutANameOfTheirOwn, once it is empty or when the time is up: a thread that was
    just made carries its maker's name until it names itself. */
std::vector<std::string> threadsStillUnnamedAfter (int pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto unnamed = threadsWithoutANameOfTheirOwn (pid);

    while (! unnamed.empty() && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (10ms);
        unnamed = threadsWithoutANameOfTheirOwn (pid);
    }

    return unnamed;
}

/** threadsStillUnnamedAfter for a scanner child that still runs once its threads have been
    looked at: the host starts a child per scan job and per format, and a child with nothing left
    to scan ends at once, so the first one found may be gone before it could be looked at. Empty
    when no child lasted. */
std::optional<std::vector<std::string>> threadsStillUnnamedInALastingScannerChild (int hostPid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        const auto scanner = findConnectedChild (hostPid, "--quorvelbridgepluginhostscanner:", scannerPipeThread, left);

        if (! scanner.has_value())
            break;

        auto unnamed = threadsStillUnnamedAfter (*scanner, 5s);

        if (support::isRunning (*scanner))
            return unnamed;
    }

    return std::nullopt;
}

TEST (DeridoApplicationRoles, AllThreadsOfTheHostAWorkerServingAPageAndAScannerChildCarryNamesOfTheirOwn)
{
    using namespace worker_test;

    // The worker loads a plug-in that starts no threads of its own (a plug-in's threads are named
    // by the plug-in), and the scanner child stays alive, with every thread it starts, on a
    // plug-in that hangs while it is scanned.
    WorkerFolder folder;
    juce::VSTPluginFormat vst;
    folder.storePluginLists ({ { "native", scanTypes (vst, fixtures::quietGainVst2().string()) } });
    const support::TemporaryFolder plugins { "derido-thread-names-test" };
    plugins.add (fixtures::hangVst2(), "Hang.so");
    support::HostProcess host (support::HostProcess::Options {
        {}, { { "XDG_CONFIG_HOME", folder.configFolder().string() }, { "VST_PATH", plugins.path().string() } } });

    const auto port = host.waitForListeningPort();
    ASSERT_TRUE (port.has_value()) << host.getOutput();
    support::WebSocketTestClient control (*port);
    control.read();   // the greeting

    control.sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
    const auto reply = nlohmann::json::parse (control.read (20s).data);
    ASSERT_TRUE (reply.contains ("port")) << reply.dump();

    PageSession page (reply.at ("port").get<int>(), reply.at ("bearerToken").get<std::string>());
    ASSERT_EQ (page.instantiate (fixtures::quietGainVst2().string()), R"({"event":"loaded"})") << host.getOutput();
    page.process (plainBlock());

    // The scanner child first: the host ends it once its plug-in has kept it from answering for a while.
    control.sendText (R"({"op":"scanPlugins"})");
    const auto scannerUnnamed = threadsStillUnnamedInALastingScannerChild (host.getPid(), 30s);
    ASSERT_TRUE (scannerUnnamed.has_value()) << "no scanner child lasted until its threads were looked at\n" << host.getOutput();
    EXPECT_EQ (*scannerUnnamed, std::vector<std::string>()) << "scanner child";

    const auto workers = support::findChildProcesses (host.getPid(), "--quorvelbridgeworker:");
    ASSERT_EQ (workers.size(), 1u);

    const std::pair<const char*, int> processes[] { { "worker", workers.front() }, { "host", host.getPid() } };

    for (const auto& [role, pid] : processes)
    {
        SCOPED_TRACE (role);
        EXPECT_EQ (threadsStillUnnamedAfter (pid, 5s), std::vector<std::string>());
        EXPECT_TRUE (support::isRunning (pid)) << "it ended before its threads were all looked at";
    }
}

} // namespace
