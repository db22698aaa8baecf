#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace support
{

/** The live children of a process (ended ones that are not reaped yet are left out) whose
    command line contains the text, found through /proc; for example the scanner children of a
    host: findChildProcesses (hostPid, "--quorvelbridgepluginhostscanner:"). */
std::vector<int> findChildProcesses (int parentPid, std::string_view commandLinePart);

/** Those of the processes that still run with the text in their command line, whoever their
    parent is now: the children a host started stay there after the host has gone. */
std::vector<int> findRunningProcesses (const std::vector<int>& pids, std::string_view commandLinePart);

/** Waits until findChildProcesses finds none; false when some are still there after the time. */
bool waitUntilNoChildProcesses (int parentPid, std::string_view commandLinePart, std::chrono::milliseconds timeout);

/** True while the process runs: there, and not a zombie waiting for its parent to reap it. */
bool isRunning (int pid);

/** Waits until the process no longer runs; false when it still does after the time. */
bool waitUntilGone (int pid, std::chrono::milliseconds timeout);

/** The names of a process's threads, as Linux keeps them (15 characters at most), one per
    thread; empty once the process has gone. */
std::vector<std::string> threadNamesOf (int pid);

} // namespace support
