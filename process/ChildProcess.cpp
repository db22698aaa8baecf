#include "process/ChildProcess.h"

#include "platform/ThreadName.h"

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Runs in the forked child, where only async-signal-safe calls are allowed: the host forks
// while its other threads hold locks.
void closeInheritedDescriptors (int highestDescriptorLimit) noexcept
{
    if (close_range (3, ~0u, 0) == 0)
        return;

    for (int descriptor = 3; descriptor < highestDescriptorLimit; ++descriptor)
        close (descriptor);
}

int getDescriptorLimit()
{
    rlimit limit {};

    if (getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return (int) std::min<rlim_t> (limit.rlim_cur, 1 << 20);

    return 1 << 20;
}
} // namespace

bool ChildProcessExitWatch::hasEnded() const
{
    const std::lock_guard lock (mutex);
    return end.has_value();
}

std::optional<ChildProcessEnd> ChildProcessExitWatch::waitForEnd (int timeoutMs) const
{
    std::unique_lock lock (mutex);
    const auto ended = [this] { return end.has_value(); };

    if (timeoutMs < 0)
        endedCondition.wait (lock, ended);
    else
        endedCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs), ended);

    return end;
}

bool ChildProcessExitWatch::sendSignal (int signalNumber) const
{
    const std::lock_guard lock (mutex);
    return ! end.has_value() && ::kill (processId, signalNumber) == 0;
}

void ChildProcessExitWatch::reapChild()
{
    // Waits without reaping first: until the end is recorded the id stays this child's, so
    // sendSignal can never hit a stranger.
    siginfo_t info {};
    int result;

    do
        result = waitid (P_PID, (id_t) processId, &info, WEXITED | WNOWAIT);
    while (result < 0 && errno == EINTR);

    ChildProcessEnd ending;

    if (result == 0 && info.si_code == CLD_EXITED)
        ending.exitStatus = info.si_status;
    else if (result == 0 && (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED))
        ending.signalNumber = info.si_status;

    {
        const std::lock_guard lock (mutex);
        end = ending;

        int status = 0;

        while (waitpid (processId, &status, 0) < 0 && errno == EINTR)
        {
        }
    }

    endedCondition.notify_all();
}

bool ChildProcess::start (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return false;

    // Everything the child needs is built before the fork: between fork and exec the child may
    // only make system calls.
    const auto program = arguments[0].unquoted().toStdString();
    std::vector<std::string> texts;

    for (auto& argument : arguments)
        if (argument.isNotEmpty())
            texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);
    const auto descriptorLimit = getDescriptorLimit();

    const auto processId = fork();

    if (processId < 0)
        return false;

    if (processId == 0)
    {
        closeInheritedDescriptors (descriptorLimit);
        execvp (program.c_str(), argv.data());
        _exit (-1);
    }

    exitWatch = std::make_shared<ChildProcessExitWatch> (processId);

    try
    {
        std::thread ([watch = exitWatch]
        {
            // Named, or it would carry the name of the thread that started the child.
            platform::setCurrentThreadName ("Child reaper");
            watch->reapChild();
        }).detach();
    }
    catch (const std::system_error&)
    {
        // Without a thread the child cannot be reaped, but it runs and talks to us all the same.
    }

    return true;
}

int ChildProcess::getProcessId() const noexcept
{
    return exitWatch != nullptr ? exitWatch->getProcessId() : 0;
}
