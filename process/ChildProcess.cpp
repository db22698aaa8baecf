#include "process/ChildProcess.h"

#include "platform/ThreadName.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
/** Errors of posix_spawnp that mean no process was made; any other means that the child was
    made and could not run the program, and has already ended. */
bool madeNoProcess (int error) noexcept
{
    return error == EAGAIN || error == ENOMEM || error == ENOSYS || error == EINVAL;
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

void ChildProcessExitWatch::recordEnd (ChildProcessEnd ending)
{
    {
        const std::lock_guard lock (mutex);
        end = ending;
    }

    endedCondition.notify_all();
}

bool ChildProcess::start (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return false;

    // Everything the child needs is built before it is made: until it runs the program it
    // shares this process's memory, and does nothing but close descriptors.
    const auto program = arguments[0].unquoted().toStdString();
    std::vector<std::string> texts;

    for (auto& argument : arguments)
        if (argument.isNotEmpty())
            texts.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& text : texts)
        argv.push_back (text.data());

    argv.push_back (nullptr);

    // The child shares the parent's memory until it runs the program (posix_spawn's vfork):
    // a fork would copy the page tables of a host with many threads and workers, and make
    // every page it then writes a copy. Between the two the child only closes descriptors.
    posix_spawn_file_actions_t actions;

    if (posix_spawn_file_actions_init (&actions) != 0)
        return false;

    pid_t processId = 0;
    auto error = posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    if (error == 0)
        error = posix_spawnp (&processId, program.c_str(), &actions, nullptr, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);

    if (error != 0 && madeNoProcess (error))
        return false;

    if (error != 0)
    {
        // The child could not run the program and is gone (posix_spawn has reaped it): it ended
        // as a child whose exec fails ends, with status 255.
        exitWatch = std::make_shared<ChildProcessExitWatch> (0);
        exitWatch->recordEnd ({ 255, 0 });
        return true;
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
