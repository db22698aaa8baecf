/*
 * Checks that starting the host removes the pipe folders left behind by a host and worker killed
 * with SIGKILL. The first host starts a worker over its WebSocket, the worker's pipe folders are
 * found from its command line, and both processes are killed so that neither can remove them. The
 * folders must still exist before a second host starts and be gone once that host listens.
 */
#include "process/ChildPipeFolder.h"
#include "support/ChildProcesses.h"
#include "support/HostProcess.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace
{
using namespace std::chrono_literals;

std::set<std::string> pipeFolders()
{
    std::set<std::string> folders;

    // Only entries of the shared parent folder whose names start with the prefix count; rfind at
    // position 0 is a starts-with test.
    for (const auto& entry : std::filesystem::directory_iterator (ChildPipeFolder::parentFolder))
        if (entry.path().filename().string().rfind (ChildPipeFolder::namePrefix, 0) == 0)
            folders.insert (entry.path().string());

    return folders;
}

/** The pipe folders named on a process's command line: a child's pipe lies in one. Other tests
    that run at the same time make and remove folders of their own. */
std::set<std::string> pipeFoldersOf (int pid)
{
    // The /proc cmdline file holds the arguments separated by NUL bytes, and a search of the whole
    // text still finds a folder path inside one argument.
    std::ifstream file ("/proc/" + std::to_string (pid) + "/cmdline");
    const std::string commandLine { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };
    std::set<std::string> named;

    // The trailing slash keeps a folder from matching another folder whose name merely begins with
    // its own.
    for (const auto& folder : pipeFolders())
        if (commandLine.find (folder + "/") != std::string::npos)
            named.insert (folder);

    return named;
}

TEST (PipeFolderLeftovers, TheFoldersOfAHostKilledWithSigkillAreGoneAfterTheNextStart)
{
    std::set<std::string> leftovers;

    {
        support::HostProcess killed;
        const auto port = killed.waitForListeningPort();
        ASSERT_TRUE (port.has_value()) << killed.getOutput();

        support::WebSocketTestClient page (*port);
        // The first message is read and ignored before the request is sent.
        page.readText();   // the greeting
        page.sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
        // A reply with a bearer token shows the worker has started, so its process can be searched
        // for.
        ASSERT_TRUE (nlohmann::json::parse (page.read (20s).data).contains ("bearerToken")) << killed.getOutput();

        const auto workers = support::findChildProcesses (killed.getPid(), "--quorvelbridgeworker:");

        for (const auto worker : workers)
            leftovers.merge (pipeFoldersOf (worker));

        ASSERT_FALSE (leftovers.empty()) << "the worker's pipe folder was not found";

        // The workers go first and the host last, all with SIGKILL, so no clean-up runs on either
        // side.
        for (const auto worker : workers)
            ::kill (worker, SIGKILL);

        ASSERT_EQ (::kill (killed.getPid(), SIGKILL), 0);
        ASSERT_TRUE (killed.waitForExit (20s).has_value());
    }

    // The folders must survive the kills; otherwise the later check would pass without the next
    // start removing anything.
    for (const auto& folder : leftovers)
        ASSERT_TRUE (std::filesystem::exists (folder)) << folder << " was gone before the next start";

    support::HostProcess next;
    // A listening port marks the end of start-up, by which the leftovers must be gone.
    ASSERT_TRUE (next.waitForListeningPort().has_value()) << next.getOutput();

    for (const auto& folder : leftovers)
        EXPECT_FALSE (std::filesystem::exists (folder)) << folder << " is still there";
}

} // namespace
