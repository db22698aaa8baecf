#include "support/ChildProcesses.h"
#include "support/HostProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

/*  scripts/run.sh as a user starts it on a machine with no display and no keyring: the host runs
    under a virtual display and a private keyring, and a signal sent to the script alone quits
    the host and takes down what the script started for it.
*/
namespace
{
using namespace std::chrono_literals;

std::vector<int> descendantsOf (int pid)
{
    std::vector<int> found;

    for (const auto child : support::findChildProcesses (pid, ""))
    {
        found.push_back (child);

        for (const auto grandchild : descendantsOf (child))
            found.push_back (grandchild);
    }

    return found;
}

std::string commandNameOf (int pid)
{
    std::ifstream comm ("/proc/" + std::to_string (pid) + "/comm");
    std::string name;
    std::getline (comm, name);
    return name;
}

TEST (RunScript, SigintOrSigtermToTheScriptQuitsTheHostAndEndsItsVirtualDisplay)
{
    const auto buildFolder = std::filesystem::path (DERIDO_EXECUTABLE).parent_path().string();

    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");

        // No display and no session bus, as on a server reached over ssh.
        support::HostProcess::Options options;
        options.program = DERIDO_SOURCE_DIR "/scripts/run.sh";
        options.environment = { { "DISPLAY", "" }, { "DBUS_SESSION_BUS_ADDRESS", "" }, { "DERIDO_BUILD_DIR", buildFolder } };
        support::HostProcess script (options);

        // The script first checks the packages and the build, which is up to date here.
        ASSERT_TRUE (script.waitForListeningPort (180s).has_value()) << script.getOutput();

        int host = 0, displayServer = 0;
        std::vector<std::pair<int, std::string>> started;

        for (const auto pid : descendantsOf (script.getPid()))
        {
            const auto name = commandNameOf (pid);
            started.emplace_back (pid, name);

            if (name == "quorvel-derido")
                host = pid;
            else if (name == "Xvfb")
                displayServer = pid;
        }

        ASSERT_NE (host, 0) << script.getOutput();
        ASSERT_NE (displayServer, 0) << script.getOutput();

        ASSERT_EQ (::kill (script.getPid(), signalNumber), 0);

        // The host quits as its "Quit" does, and its status is the script's.
        EXPECT_EQ (script.waitForExit (30s), 0) << script.getOutput();

        // The display server is told to end as the script ends, and takes a moment to.
        for (const auto& [pid, name] : started)
            EXPECT_TRUE (support::waitUntilGone (pid, 10s)) << name << " (" << pid << ") outlived the script\n" << script.getOutput();
    }
}

} // namespace
