#include "PageSession.h"

#include "support/OtherUserClient.h"
#include "worker/engine/ConnectionWorker.h"

#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char** environ;

/*  The worker's server thread is a real-time thread where the system grants one, and an ordinary
    thread where it does not: a user without real-time privileges must still be served.

    The ordinary user is played by a copy of this test executable started through setpriv as
    uid 65534, in a world-readable folder holding copies of the program and the gain plug-in. In
    that copy a global test environment runs the scenario below before any test and exits with
    its result: launch a worker, connect a page, process a block, report the thread's policy.
*/
namespace worker_test
{
namespace
{

constexpr const char* scenarioVariable = "DERIDO_WORKER_SCENARIO";
constexpr const char* executableVariable = "DERIDO_WORKER_SCENARIO_EXECUTABLE";
constexpr const char* pluginVariable = "DERIDO_WORKER_SCENARIO_PLUGIN";
constexpr const char* resultPrefix = "scenario: ";

/** Serves one block through a worker and reports "served" and the server thread's policy. */
int runServingScenario()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    WorkerCoordinator coordinator;

    if (! coordinator.launch (juce::File (std::getenv (executableVariable))) || ! coordinator.send (Startup {}))
        return 1;

    const auto port = coordinator.waitForPort();

    if (! port.has_value())
    {
        std::printf ("%sno port\n", resultPrefix);
        return 1;
    }

    PageSession page (*port);
    const auto loaded = page.instantiate (std::getenv (pluginVariable));
    const auto served = loaded == R"({"event":"loaded"})" && PageSession::hasGain (page.process (gainBlock (0.5f)), plainBlock(), 0.5f);

    std::printf ("%sserved %d\n", resultPrefix, served ? 1 : 0);
    std::printf ("%spolicy %d\n", resultPrefix, serverThreadPolicy (coordinator.getProcessId()).value_or (-1));
    std::fflush (stdout);
    return served ? 0 : 1;
}

class ScenarioEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (std::getenv (scenarioVariable) != nullptr)
        {
            const int status = runServingScenario();
            std::fflush (stdout);
            std::_Exit (status);
        }
    }
};

[[maybe_unused]] const auto* const scenarioEnvironment = ::testing::AddGlobalTestEnvironment (new ScenarioEnvironment());

/** A folder that every user can read, removed afterwards. */
class SharedFolder
{
public:
    SharedFolder()
    {
        char pattern[] = "/tmp/derido-worker-shared-XXXXXX";
        root = ::mkdtemp (pattern);
        ::chmod (root.c_str(), 0755);
    }

    ~SharedFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    std::filesystem::path copy (const std::filesystem::path& from, const std::string& name) const
    {
        const auto to = root / name;
        std::filesystem::copy (from, to, std::filesystem::copy_options::recursive);
        makeReadable (to);
        return to;
    }

    static void makeReadable (const std::filesystem::path& path)
    {
        ::chmod (path.c_str(), 0755);

        if (std::filesystem::is_directory (path))
            for (const auto& entry : std::filesystem::recursive_directory_iterator (path))
                ::chmod (entry.path().c_str(), 0755);
    }

    std::filesystem::path root;
};

/** Runs the command with the environment and returns its standard output and error. */
std::string runAndRead (std::vector<std::string> arguments, std::vector<std::string> environment, std::chrono::seconds timeout)
{
    int output[2];

    if (::pipe (output) != 0)
        return {};

    std::vector<char*> argv, envp;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    for (auto& variable : environment)
        envp.push_back (variable.data());

    argv.push_back (nullptr);
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose (&actions, output[0]);

    pid_t pid = 0;
    const int spawned = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (output[1]);

    std::string text;

    if (spawned == 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char chunk[4096];

        for (;;)
        {
            pollfd waitFor { output[0], POLLIN, 0 };
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

            if (left <= 0 || ::poll (&waitFor, 1, static_cast<int> (left)) <= 0)
                break;

            const auto n = ::read (output[0], chunk, sizeof (chunk));

            if (n <= 0)
                break;

            text.append (chunk, static_cast<std::size_t> (n));
        }

        if (::waitpid (pid, nullptr, WNOHANG) == 0)
            ::kill (pid, SIGKILL);

        ::waitpid (pid, nullptr, 0);
    }

    ::close (output[0]);
    return text;
}

std::optional<int> resultValue (const std::string& output, const std::string& name)
{
    const auto key = resultPrefix + name + " ";
    const auto position = output.find (key);

    if (position == std::string::npos)
        return std::nullopt;

    return std::stoi (output.substr (position + key.size()));
}

TEST (WorkerSchedulingTest, WhereRealTimeIsGrantedTheServerThreadRunsRealTimeAndTheEngineThreadsDoNot)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root is sure to be granted real-time scheduling";

    WorkerFolder folder;
    folder.storePluginLists ({ { "native", gainTypes() } });
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();

    EXPECT_EQ (serverThreadPolicy (worker.coordinator.getProcessId()), SCHED_RR);

    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    EXPECT_TRUE (PageSession::hasGain (page.process (gainBlock (0.5f)), plainBlock(), 0.5f));

    // The engine is built off the real-time thread, so its wake-up thread does not inherit it.
    EXPECT_EQ (threadPolicy (worker.coordinator.getProcessId(), ConnectionWorker::wakeThreadName), SCHED_OTHER);
    EXPECT_EQ (threadPolicy (worker.coordinator.getProcessId(), StateDecoder::threadName), SCHED_OTHER);
    EXPECT_EQ (serverThreadPolicy (worker.coordinator.getProcessId()), SCHED_RR);
}

TEST (WorkerSchedulingTest, AnOrdinaryUserWithoutRealTimePrivilegeIsStillServed)
{
    if (! support::OtherUserClient::canPlayAnotherUser())
        GTEST_SKIP() << "playing another user needs root and setpriv";

    const juce::ScopedJuceInitialiser_GUI juce;
    SharedFolder shared;
    const auto executable = shared.copy (DERIDO_EXECUTABLE, "quorvel-derido");
    const auto testProgram = shared.copy ("/proc/self/exe", "worker_tests");
    const auto plugin = shared.copy (fixtures::gainVst3(), "Gain.vst3");

    // The plug-in list names the copy, which is the file that user can open.
    juce::VST3PluginFormat format;
    const auto settingsFolder = shared.root / "config" / "Quorvel Derido";
    std::filesystem::create_directories (settingsFolder);
    {
        const WorkerFolder writer;
        writer.storePluginLists ({ { "native", scanTypes (format, plugin.string()) } });
        std::filesystem::copy_file (writer.settingsFile(), settingsFolder / "Quorvel Derido.settings");
    }
    SharedFolder::makeReadable (shared.root / "config");

    const auto home = shared.root / "home";
    std::filesystem::create_directories (home);
    ASSERT_EQ (::chown (home.c_str(), support::OtherUserClient::otherUid, support::OtherUserClient::otherUid), 0);

    // No display: that user could not open this one's, and the worker needs none.
    std::vector<std::string> environment;

    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string_view text (*variable);

        if (! text.starts_with ("DISPLAY=") && ! text.starts_with ("XDG_CONFIG_HOME=") && ! text.starts_with ("HOME="))
            environment.emplace_back (text);
    }

    environment.push_back (std::string (scenarioVariable) + "=1");
    environment.push_back (std::string (executableVariable) + "=" + executable.string());
    environment.push_back (std::string (pluginVariable) + "=" + plugin.string());
    environment.push_back ("XDG_CONFIG_HOME=" + (shared.root / "config").string());
    environment.push_back ("HOME=" + home.string());

    const auto uid = std::to_string (support::OtherUserClient::otherUid);
    const auto output = runAndRead ({ "/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", testProgram.string() },
                                    environment, std::chrono::seconds (60));

    EXPECT_EQ (resultValue (output, "served"), 1) << output;
    EXPECT_EQ (resultValue (output, "policy"), SCHED_OTHER) << output;
    EXPECT_NE (output.find ("WARNING: real-time scheduling is not permitted"), std::string::npos) << output;
}

} // namespace
} // namespace worker_test
