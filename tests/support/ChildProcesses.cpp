#include "support/ChildProcesses.h"

#include "support/Polling.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace support
{
namespace
{
/** The whole of a small /proc file; empty when it cannot be read, as when the process has just
    ended (reading then fails with ESRCH, which a file stream would throw). */
std::string readProcFile (const std::filesystem::path& path)
{
    const int descriptor = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

    if (descriptor < 0)
        return {};

    std::string text;
    char buffer[4096];

    for (;;)
    {
        const auto count = ::read (descriptor, buffer, sizeof (buffer));

        if (count <= 0)
            break;

        text.append (buffer, (std::size_t) count);
    }

    ::close (descriptor);
    return text;
}

/** The parent's pid and the one-letter state from /proc/<pid>/stat; the command name in
    parentheses may itself hold blanks and parentheses, so the fields are read after the last ')'. */
bool readStat (const std::filesystem::path& folder, int& parentPid, char& state)
{
    const auto text = readProcFile (folder / "stat");
    const auto end = text.rfind (')');

    if (end == std::string::npos)
        return false;

    std::istringstream fields (text.substr (end + 1));
    return static_cast<bool> (fields >> state >> parentPid);
}

std::string readCommandLine (const std::filesystem::path& folder)
{
    auto text = readProcFile (folder / "cmdline");

    for (auto& character : text)
        if (character == '\0')
            character = ' ';

    return text;
}
} // namespace

std::vector<int> findChildProcesses (int parentPid, std::string_view commandLinePart)
{
    std::vector<int> children;
    std::error_code error;

    for (const auto& entry : std::filesystem::directory_iterator ("/proc", error))
    {
        const auto name = entry.path().filename().string();

        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        int parent = 0;
        char state = 0;

        if (! readStat (entry.path(), parent, state) || parent != parentPid || state == 'Z' || state == 'X')
            continue;

        if (readCommandLine (entry.path()).find (commandLinePart) != std::string::npos)
            children.push_back (std::stoi (name));
    }

    return children;
}

std::vector<int> findRunningProcesses (const std::vector<int>& pids, std::string_view commandLinePart)
{
    std::vector<int> running;

    for (const auto pid : pids)
    {
        const auto folder = std::filesystem::path ("/proc") / std::to_string (pid);
        int parent = 0;
        char state = 0;

        if (readStat (folder, parent, state) && state != 'Z' && state != 'X'
            && readCommandLine (folder).find (commandLinePart) != std::string::npos)
            running.push_back (pid);
    }

    return running;
}

bool waitUntilNoChildProcesses (int parentPid, std::string_view commandLinePart, std::chrono::milliseconds timeout)
{
    return pollUntil ([&] { return findChildProcesses (parentPid, commandLinePart).empty(); }, timeout);
}

bool isRunning (int pid)
{
    // A process that has gone, or that ends while its stat is read, has no stat to read.
    int parent = 0;
    char state = 0;
    return readStat (std::filesystem::path ("/proc") / std::to_string (pid), parent, state) && state != 'Z' && state != 'X';
}

bool waitUntilGone (int pid, std::chrono::milliseconds timeout)
{
    return pollUntil ([pid] { return ! isRunning (pid); }, timeout);
}

std::vector<std::string> threadNamesOf (int pid)
{
    std::vector<std::string> names;
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator (std::filesystem::path ("/proc") / std::to_string (pid) / "task", error))
    {
        auto name = readProcFile (task.path() / "comm");

        if (! name.empty() && name.back() == '\n')
            name.pop_back();

        names.push_back (name);
    }

    return names;
}

} // namespace support
