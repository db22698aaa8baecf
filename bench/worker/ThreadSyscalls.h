#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bench
{

/** The system calls of one thread, by name, and their total. */
struct SyscallCounts
{
    long total = 0;
    std::vector<std::pair<std::string, long>> byName;  // most frequent first
};

/** The id of the thread of a process that has the given name (cut to 15 characters, as Linux
    keeps it); 0 when there is none. */
int findThread (int processId, const std::string& name);

/** Counts the system calls of one thread from construction to stop(), with strace attached to
    that thread alone (strace -c). Throws std::runtime_error when strace cannot be started or
    does not attach within a few seconds.
*/
class ThreadSyscallCounter
{
public:
    explicit ThreadSyscallCounter (int threadId);
    ~ThreadSyscallCounter();

    ThreadSyscallCounter (const ThreadSyscallCounter&) = delete;
    ThreadSyscallCounter& operator= (const ThreadSyscallCounter&) = delete;

    /** Detaches strace and returns what it counted. */
    SyscallCounts stop();

private:
    int threadId = 0;
    int tracerId = 0;
    std::string reportFile;
};

} // namespace bench
