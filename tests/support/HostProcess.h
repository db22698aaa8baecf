#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace support
{

/** The real executable started as a host, in a temporary HOME with its own XDG config, cache
    and data folders, so that its settings are the test's own, and with plug-in folders of the
    test's only (Options::vst3Folders). The display, the D-Bus session (with its keyring) and
    the rest of the environment are inherited.

    Standard output and standard error are collected together, line by line. The destructor
    quits a host that still runs (SIGINT, a quit request), kills it when it does not end,
    and removes the temporary folder.

    Hosts use fixed ports and a single-instance lock: suites that start them run serially.
*/
class HostProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;  // added or replaced

        /** What to run in place of the executable, for example a script that starts it. */
        std::string program = DERIDO_EXECUTABLE;

        /** The VST3 folders the host's scans search. The settings it starts with switch the
            VST3 default folders off, and VST_PATH (empty unless environment names it) replaces
            the VST2 ones: its scans find only plug-ins in folders the test controls, whatever
            this machine has in /usr/lib/vst3, /usr/lib/vst or /usr/lib/lxvst. */
        std::vector<std::string> vst3Folders = {};
    };

    HostProcess();
    explicit HostProcess (Options options);
    ~HostProcess();

    HostProcess (const HostProcess&) = delete;
    HostProcess& operator= (const HostProcess&) = delete;

    /** The first output line (from the start) that contains the text; nothing on time-out. */
    std::optional<std::string> waitForLine (std::string_view text, std::chrono::milliseconds timeout);

    /** The control server's port from its "listening on" line; nothing on time-out. */
    std::optional<int> waitForListeningPort (std::chrono::milliseconds timeout = std::chrono::seconds (20));

    /** Everything written so far. */
    std::string getOutput() const;

    /** Sends SIGINT (a quit request, as Ctrl+C) and waits for the process to end: its exit
        status, or nothing when it still runs after the time-out. A process ended by a signal
        reports 128 + the signal.
    */
    std::optional<int> quit (std::chrono::milliseconds timeout = std::chrono::seconds (20));

    /** Waits for the process to end on its own; as quit() without the signal. */
    std::optional<int> waitForExit (std::chrono::milliseconds timeout);

    bool isRunning();

    int getPid() const { return pid; }
    const std::filesystem::path& getHome() const { return home; }
    std::filesystem::path getConfigFolder() const { return root / "config"; }

private:
    void readOutput (int fd);

    std::filesystem::path root, home;
    int pid = -1;
    std::optional<int> exitStatus;

    mutable std::mutex outputMutex;
    std::condition_variable outputChanged;
    std::string output;
    bool outputEnded = false;
    bool stopReading = false;
    std::thread outputReader;
};

} // namespace support
