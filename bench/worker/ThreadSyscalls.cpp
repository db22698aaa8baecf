/*
 * Counts one thread's system calls by spawning strace -c on that thread alone, with its table
 * written to a temporary file. The constructor blocks until /proc shows strace as the thread's
 * tracer, so nothing is counted before the attach; stop() interrupts strace, waits until its
 * process is gone, then parses the table. findThread supplies the thread id by matching a /proc
 * comm name.
 */
#include "ThreadSyscalls.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace bench
{

namespace
{

/** The thread's tracer, from /proc; 0 while none is attached. */
int tracerOf (int threadId)
{
    // atoi skips the whitespace after the 10 characters of "TracerPid:"; an unreadable file or a
    // missing line gives 0.
    std::ifstream status ("/proc/" + std::to_string (threadId) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("TracerPid:", 0) == 0)
            return std::atoi (line.c_str() + 10);

    return 0;
}

/** strace -c's table: one line per call name, "calls" in the fourth column, then the total. */
SyscallCounts readReport (const std::string& file)
{
    SyscallCounts counts;
    std::ifstream report (file);

    for (std::string line; std::getline (report, line);)
    {
        std::istringstream fields (line);
        std::vector<std::string> words;

        for (std::string word; fields >> word;)
            words.push_back (word);

        // Only table rows begin with a digit (the percent column); headers and rulers are skipped.
        // The call name is the last word, so rows with or without an errors count both parse.
        if (words.size() < 5 || ! std::isdigit (static_cast<unsigned char> (words[0][0])))
            continue;

        const auto calls = std::atol (words[3].c_str());

        if (words.back() == "total")
            counts.total = calls;
        else
            counts.byName.emplace_back (words.back(), calls);
    }

    std::sort (counts.byName.begin(), counts.byName.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    return counts;
}

} // namespace

int findThread (int processId, const std::string& name)
{
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (processId) + "/task", error))
    {
        std::ifstream comm (task.path() / "comm");
        std::string threadName;
        std::getline (comm, threadName);

        // comm holds at most 15 characters, so the name is cut the same way first; a missing /proc
        // directory only sets error, and 0 is returned.
        if (threadName == name.substr (0, 15))
            return std::atoi (task.path().filename().c_str());
    }

    return 0;
}

ThreadSyscallCounter::ThreadSyscallCounter (int threadIdToCount)
    : threadId (threadIdToCount)
{
    // mkstemp replaces XXXXXX with a unique name and creates the file; only the name is kept for
    // strace's -o.
    char pattern[] = "/tmp/derido-syscalls-XXXXXX";
    const int file = ::mkstemp (pattern);

    if (file < 0)
        throw std::runtime_error ("no file for strace's report");

    ::close (file);
    reportFile = pattern;

    const auto thread = std::to_string (threadId);
    const char* arguments[] = { "strace", "-c", "-q", "-o", reportFile.c_str(), "-p", thread.c_str(), nullptr };
    pid_t tracer = 0;

    if (::posix_spawnp (&tracer, "strace", nullptr, nullptr, const_cast<char**> (arguments), environ) != 0)
        throw std::runtime_error ("strace could not be started");

    tracerId = tracer;

    // strace attaches on its own time; the count must not start before it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

    // TracerPid equals the spawned pid only once strace has attached; polled every 5 ms for up to
    // 5 s.
    while (tracerOf (threadId) != tracerId)
    {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error ("strace did not attach to thread " + thread);

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

ThreadSyscallCounter::~ThreadSyscallCounter()
{
    if (tracerId != 0)
        stop();

    ::unlink (reportFile.c_str());
}

SyscallCounts ThreadSyscallCounter::stop()
{
    // strace detaches on SIGINT and writes its table then.
    ::kill (tracerId, SIGINT);
    int status = 0;

    // Retried only on interruption; if the child was reaped elsewhere, the poll below still waits
    // for it.
    while (::waitpid (tracerId, &status, 0) < 0 && errno == EINTR) {}

    // Reaped by someone else (a child watcher of the framework): wait until it is gone.
    while (::kill (tracerId, 0) == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // Cleared so that the destructor does not signal the process again.
    tracerId = 0;
    return readReport (reportFile);
}

} // namespace bench
