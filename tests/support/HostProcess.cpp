/*
 * Starts the host in a fresh temporary folder with its own settings and environment, and pipes its
 * standard output and error into one string that a reader thread fills. Waiters sleep on a
 * condition variable that each append and the end of output wake. The string, the end flag and the
 * stop flag are shared with the reader under one mutex. The exit status is set only by
 * waitForExit, which reaps the process with waitpid; quit and isRunning go through it. The
 * destructor quits the host, then stops the reader, then deletes the folder.
 */
#include "support/HostProcess.h"

#include "support/Polling.h"

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

// The inherited environment, which the constructor copies except for the names it overrides.
extern char** environ;

namespace support
{

namespace
{
/** A settings file holding only the search paths: the VST3 default folders off, the VST2 ones
    on (so that VST_PATH stands for them), and the given VST3 folders. */
void writeSearchPathSettings (const std::filesystem::path& configFolder, const std::vector<std::string>& vst3Folders)
{
    auto searchPaths = std::make_unique<juce::XmlElement> ("SearchPathSettings");
    searchPaths->setAttribute ("useVstDefaultSearchPaths", 1);
    searchPaths->setAttribute ("useVst3DefaultSearchPaths", 0);
    // An empty list: VST_PATH, set empty by the constructor, stands for the VST2 folders.
    searchPaths->createNewChildElement ("vstSearchPaths");
    auto* vst3 = searchPaths->createNewChildElement ("vst3SearchPaths");

    for (const auto& folder : vst3Folders)
        vst3->createNewChildElement ("Elem")->setAttribute ("v", juce::String::fromUTF8 (folder.data(), (int) folder.size()));

    // The framework's properties format, which takes a value's XML as the value's child.
    juce::XmlElement properties ("PROPERTIES");
    auto* value = properties.createNewChildElement ("VALUE");
    value->setAttribute ("name", "searchPaths");
    value->addChildElement (searchPaths.release());

    const auto folder = configFolder / "Quorvel Derido";
    std::filesystem::create_directories (folder);

    if (! properties.writeTo (juce::File ((folder / "Quorvel Derido.settings").string())))
        throw std::runtime_error ("host process: could not write its settings");
}
} // namespace

HostProcess::HostProcess()
    : HostProcess (Options {})
{
}

HostProcess::HostProcess (Options options)
{
    auto folderTemplate = (std::filesystem::temp_directory_path() / "derido-host-test.XXXXXX").string();

    // mkdtemp rewrites the XXXXXX in place, so folderTemplate then holds the created folder's
    // name.
    if (::mkdtemp (folderTemplate.data()) == nullptr)
        throw std::runtime_error ("host process: could not make a temporary folder");

    root = folderTemplate;
    home = root / "home";

    for (const auto* folder : { "home", "config", "cache", "data" })
        std::filesystem::create_directories (root / folder);

    writeSearchPathSettings (root / "config", options.vst3Folders);

    std::vector<std::pair<std::string, std::string>> overrides {
        { "HOME", home.string() },
        { "XDG_CONFIG_HOME", (root / "config").string() },
        { "XDG_CACHE_HOME", (root / "cache").string() },
        { "XDG_DATA_HOME", (root / "data").string() },
        { "VST_PATH", "" },
    };
    // The options' entries come after the defaults, and only the last entry of a name is kept, so
    // they win over them.
    overrides.insert (overrides.end(), options.environment.begin(), options.environment.end());

    std::vector<std::string> environment;

    // An entry without '=' is compared whole as its name.
    for (char** variable = environ; *variable != nullptr; ++variable)
    {
        const std::string entry (*variable);
        const auto name = entry.substr (0, entry.find ('='));
        bool replaced = false;

        for (const auto& [overrideName, value] : overrides)
            replaced = replaced || overrideName == name;

        if (! replaced)
            environment.push_back (entry);
    }

    // A variable the options name replaces the folder this helper would set.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        if (std::none_of (std::next (it), overrides.end(), [&] (const auto& later) { return later.first == it->first; }))
            environment.push_back (it->first + "=" + it->second);

    // These pointers point into environment's strings, which stay unchanged until posix_spawn has
    // copied them.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    // argv[0] is the program path itself.
    std::vector<std::string> arguments { options.program };
    arguments.insert (arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    int pipeEnds[2];

    // O_CLOEXEC keeps both original ends out of the child. dup2 gives the copies on 1 and 2 no
    // close-on-exec flag, so only those survive.
    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error ("host process: pipe failed");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The host starts as from a terminal, whatever this process ignores or blocks (a test run
    // under nohup ignores SIGHUP, and the host keeps an ignored SIGHUP ignored).
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t quitSignals, noSignals;
    sigemptyset (&quitSignals);
    sigemptyset (&noSignals);

    for (const auto signalNumber : { SIGHUP, SIGINT, SIGQUIT, SIGTERM })
        sigaddset (&quitSignals, signalNumber);

    // The four quit signals go back to their default actions, and the empty mask unblocks every
    // signal.
    posix_spawnattr_setsigdefault (&attributes, &quitSignals);
    posix_spawnattr_setsigmask (&attributes, &noSignals);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn returns an error number rather than setting errno.
    const int spawned = ::posix_spawn (&pid, options.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    // The parent's write end is already closed in both cases, so read sees end of file once the
    // host and any child sharing the pipe have closed theirs.
    if (spawned != 0)
    {
        ::close (pipeEnds[0]);
        pid = -1;
        throw std::runtime_error ("host process: could not start " + options.program);
    }

    // The reader owns the read end and closes it when it stops.
    outputReader = std::thread ([this, fd = pipeEnds[0]] { readOutput (fd); });
}

HostProcess::~HostProcess()
{
    // quit waits up to its default 20 s. Only when no status comes does SIGKILL follow, then up to
    // 10 s to reap.
    if (pid > 0 && ! exitStatus.has_value() && ! quit().has_value())
    {
        ::kill (pid, SIGKILL);
        waitForExit (std::chrono::seconds (10));
    }

    // Children of the host write to the same pipe and may hold it open a little longer.
    {
        std::unique_lock lock { outputMutex };
        // This waits at most 5 s for end of file. stopReading then ends the reader at its next
        // empty poll, even while a child still holds the pipe.
        outputChanged.wait_for (lock, std::chrono::seconds (5), [this] { return outputEnded; });
        stopReading = true;
    }

    if (outputReader.joinable())
        outputReader.join();

    std::error_code ignored;
    std::filesystem::remove_all (root, ignored);
}

void HostProcess::readOutput (int fd)
{
    char chunk[4096];

    for (;;)
    {
        pollfd waitFor { fd, POLLIN, 0 };

        // The 100 ms poll bounds how long the reader takes to notice stopReading while no output
        // comes.
        if (::poll (&waitFor, 1, 100) == 0)
        {
            const std::scoped_lock lock { outputMutex };

            if (stopReading)
                break;

            continue;
        }

        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n < 0 && errno == EINTR)
            continue;

        const std::scoped_lock lock { outputMutex };

        // End of file (0) and any read error other than EINTR both end the output and wake every
        // waiter.
        if (n <= 0)
        {
            outputEnded = true;
            outputChanged.notify_all();
            break;
        }

        output.append (chunk, static_cast<std::size_t> (n));
        outputChanged.notify_all();
    }

    ::close (fd);
}

std::optional<std::string> HostProcess::waitForLine (std::string_view text, std::chrono::milliseconds timeout)
{
    std::unique_lock lock { outputMutex };
    std::optional<std::string> found;

    // Each wake rescans every complete line from the start, so a line without its newline is not
    // matched yet. For example, on "a\nlistening on 8080\npart" with "listening on " the result is
    // "listening on 8080". The scan also stops once output has ended, leaving found empty when
    // nothing matched.
    outputChanged.wait_for (lock, timeout, [&]
    {
        std::size_t start = 0;

        for (auto end = output.find ('\n'); end != std::string::npos; start = end + 1, end = output.find ('\n', start))
        {
            const std::string_view line (output.data() + start, end - start);

            if (line.find (text) != std::string_view::npos)
            {
                found = std::string (line);
                return true;
            }
        }

        return outputEnded;
    });

    return found;
}

std::optional<int> HostProcess::waitForListeningPort (std::chrono::milliseconds timeout)
{
    const auto line = waitForLine ("listening on ", timeout);

    if (! line.has_value())
        return std::nullopt;

    // 13 is the length of "listening on ". stoi reads the digits after it and throws when none
    // follow.
    return std::stoi (line->substr (line->find ("listening on ") + 13));
}

std::string HostProcess::getOutput() const
{
    const std::scoped_lock lock { outputMutex };
    return output;
}

std::optional<int> HostProcess::quit (std::chrono::milliseconds timeout)
{
    // No signal goes to a process already reaped, whose pid could belong to another process.
    if (pid > 0 && ! exitStatus.has_value())
        ::kill (pid, SIGINT);

    return waitForExit (timeout);
}

std::optional<int> HostProcess::waitForExit (std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return exitStatus;

    // This checks every 10 ms. A status is recorded once and then returned from cache. An exit
    // gives its code, and a signal gives 128 plus its number: SIGKILL gives 137.
    pollUntil ([this]
    {
        int status = 0;

        if (! exitStatus.has_value() && ::waitpid (pid, &status, WNOHANG) == pid)
            exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        return exitStatus.has_value();
    }, timeout, std::chrono::milliseconds (10));

    return exitStatus;
}

bool HostProcess::isRunning()
{
    // A zero time-out, so this checks the process without waiting for it to end.
    return pid > 0 && ! waitForExit (std::chrono::milliseconds (0)).has_value();
}

} // namespace support
