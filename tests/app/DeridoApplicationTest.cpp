#include "app/DeridoApplication.h"

#include "support/ChildProcesses.h"
#include "support/Fixtures.h"
#include "support/HostProcess.h"
#include "support/TemporaryFolder.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

/*  The program's entry chooses the role: the host builds its services, and its worker and
    scanner children build only their own side of the pipe.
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

/** The thread names of the first child of the host with the command-line text that has
    connected to its host; empty when none did within the time. */
std::vector<std::string> threadsOfAConnectedChild (int hostPid, const std::string& commandLinePart, const std::string& pipeThread,
                                                   std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        for (const auto pid : support::findChildProcesses (hostPid, commandLinePart))
            if (auto names = support::threadNamesOf (pid); countOf (names, pipeThread) > 0)
                return names;

        std::this_thread::sleep_for (10ms);
    }

    return {};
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
    const auto hostThreads = support::threadNamesOf (host.getPid());
    EXPECT_EQ (countOf (hostThreads, launcherThread), 1);
    EXPECT_EQ (countOf (hostThreads, serverThread), 1);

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

} // namespace
