#include "support/ChildProcesses.h"
#include "support/Fixtures.h"
#include "support/HostProcess.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

/*  Every role holds secrets in its memory (the host and the workers the seed and the private
    key, a worker its page's token), so none may leave a core file behind: not the host, not a
    worker, not a scanner whose plug-in executes an illegal instruction.
*/
namespace
{
using namespace std::chrono_literals;

const std::string workerArgument = "--quorvelbridgeworker:";

class CoreDumpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto pattern = (std::filesystem::temp_directory_path() / "derido-core-test.XXXXXX").string();
        ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
        folder = pattern;
        std::filesystem::create_directories (folder / "plugins");
        std::filesystem::copy (fixtures::trapVst2(), folder / "plugins" / "Trap.so");

        // Core files as large as they come, written into the working folder of the process.
        ASSERT_EQ (::getrlimit (RLIMIT_CORE, &previousLimit), 0);
        rlimit unlimited { RLIM_INFINITY, RLIM_INFINITY };
        ASSERT_EQ (::setrlimit (RLIMIT_CORE, &unlimited), 0);
    }

    void TearDown() override
    {
        ::setrlimit (RLIMIT_CORE, &previousLimit);
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }

    std::vector<std::string> coreFiles() const
    {
        std::vector<std::string> names;

        for (const auto& entry : std::filesystem::directory_iterator (folder))
            if (entry.path().filename().string().rfind ("core", 0) == 0)
                names.push_back (entry.path().filename().string());

        return names;
    }

    /** True when an ordinary process of this user that gets SIGQUIT leaves a core file in its
        working folder: only then can the absence of one say anything. */
    bool doesThisMachineWriteCoreFiles()
    {
        const auto pid = ::fork();

        if (pid == 0)
        {
            if (::chdir (folder.c_str()) == 0)
            {
                ::signal (SIGQUIT, SIG_DFL);
                ::raise (SIGQUIT);
            }

            _exit (9);
        }

        int status = 0;
        ::waitpid (pid, &status, 0);
        const bool written = WIFSIGNALED (status) && WCOREDUMP (status) && ! coreFiles().empty();

        for (const auto& name : coreFiles())
            std::filesystem::remove (folder / name);

        return written;
    }

    std::filesystem::path folder;
    rlimit previousLimit {};
};

/** Runs the host (and so its children) in the folder. */
std::unique_ptr<support::HostProcess> startHostIn (const std::filesystem::path& folder)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path (folder);

    auto host = std::make_unique<support::HostProcess> (support::HostProcess::Options {
        {},
        { { "VST_PATH", (folder / "plugins").string() },
          { "DERIDO_TRAP_FIXTURE_REPORT", (folder / "report").string() } } });

    std::filesystem::current_path (previous);
    return host;
}

TEST_F (CoreDumpTest, NoRoleLeavesACoreFileNotEvenAScannerWhosePluginTraps)
{
    if (! doesThisMachineWriteCoreFiles())
        GTEST_SKIP() << "this machine writes no core files into the working folder (see core_pattern)";

    auto host = startHostIn (folder);
    const auto port = host->waitForListeningPort();
    ASSERT_TRUE (port.has_value()) << host->getOutput();

    support::WebSocketTestClient page (*port);
    page.readText();   // the greeting

    // The scanner loads the trapping plug-in: the file goes on the blacklist and the scan ends.
    page.sendText (R"({"op":"scanPlugins"})");

    for (;;)
    {
        const auto reply = nlohmann::json::parse (page.read (120s).data);

        if (! reply.contains ("progress"))
        {
            EXPECT_TRUE (reply.contains ("plugins")) << reply.dump();
            break;
        }
    }

    std::ifstream report (folder / "report");
    std::string state;
    std::getline (report, state);
    EXPECT_EQ (state, "dumpable 0") << "the scanner that loaded the plug-in could be dumped or traced";

    page.sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
    EXPECT_TRUE (nlohmann::json::parse (page.read (20s).data).contains ("bearerToken"));

    const auto workers = support::findChildProcesses (host->getPid(), workerArgument);
    ASSERT_EQ (workers.size(), 1u);

    // SIGQUIT ends a process with a core dump wherever it may be dumped.
    ASSERT_EQ (::kill (workers.front(), SIGQUIT), 0);
    EXPECT_TRUE (support::waitUntilGone (workers.front(), 20s));
    // The host takes SIGQUIT as a quit request; SIGABRT too ends a process with a core dump.
    ASSERT_EQ (::kill (host->getPid(), SIGABRT), 0);
    EXPECT_EQ (host->waitForExit (20s), 128 + SIGABRT);

    EXPECT_EQ (coreFiles(), std::vector<std::string>()) << host->getOutput();
}

} // namespace
