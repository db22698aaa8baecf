/*
 * Starts processes with ChildProcess and checks how each end is reported through the exit watch,
 * which descriptors a child inherits, that ended children are reaped, and that an empty argument
 * list starts nothing. runToEnd starts a child, takes its shared exit watch and blocks up to
 * endTimeoutMs for the end. If none comes, it gives a default ChildProcessEnd.
 */
#include "process/ChildProcess.h"

#include "support/Polling.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace
{
constexpr int endTimeoutMs = 10000;

ChildProcessEnd runToEnd (const juce::StringArray& arguments)
{
    ChildProcess child;
    EXPECT_TRUE (child.start (arguments));
    auto watch = child.getExitWatch();
    EXPECT_NE (watch, nullptr);
    auto end = watch->waitForEnd (endTimeoutMs);
    EXPECT_TRUE (end.has_value());
    return end.value_or (ChildProcessEnd {});
}

// /proc/<pid> exists while the process runs and also while it is an unreaped zombie, so its
// absence means the process was reaped.
bool isZombieOrAlive (int processId)
{
    return juce::File ("/proc/" + juce::String (processId)).exists();
}

TEST (ChildProcess, ReportsHowTheChildEnded)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitStatus;
        int signalNumber;
    };

    // A death by signal reports exitStatus -1 with the signal; a program that cannot be run ends
    // with 255.
    const Case cases[] = {
        { "success", { "/bin/sh", "-c", "exit 0" }, 0, 0 },
        { "failure", { "/bin/sh", "-c", "exit 1" }, 1, 0 },
        { "killed by a signal", { "/bin/sh", "-c", "kill -SEGV $$" }, -1, SIGSEGV },
        { "program that cannot be run", { "/nonexistent/quorvel-derido", "--x:p1" }, 255, 0 },
        // The program is unquoted; empty arguments are left out, so "-c" reaches the shell.
        { "quoted program, empty argument", { "'/bin/sh'", "", "-c", "exit 7" }, 7, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto end = runToEnd (c.arguments);
        EXPECT_EQ (end.exitStatus, c.exitStatus);
        EXPECT_EQ (end.signalNumber, c.signalNumber);
    }
}

TEST (ChildProcess, KeepsOnlyTheStandardStreamsOfItsParent)
{
    // Opened without close-on-exec, as JUCE opens its pipes: a child must still not get it.
    const int inheritable = ::open ("/dev/null", O_RDONLY);
    // At least 3, so it is not one of the standard streams, which a child does keep.
    ASSERT_GE (inheritable, 3);

    const auto hasDescriptor = [] (int descriptor)
    {
        const auto script = "test -e /proc/self/fd/" + juce::String (descriptor);
        // The shell looks for the descriptor in its own /proc/self/fd; exit status 0 means it has
        // it.
        return runToEnd ({ "/bin/sh", "-c", script }).exitStatus == 0;
    };

    EXPECT_TRUE (hasDescriptor (1));
    EXPECT_TRUE (hasDescriptor (2));
    EXPECT_FALSE (hasDescriptor (inheritable));
    ::close (inheritable);
}

TEST (ChildProcess, AnEndedChildIsReapedEvenWhenNobodyHoldsItAnyMore)
{
    int processId = 0;

    {
        ChildProcess child;
        ASSERT_TRUE (child.start ({ "/bin/sh", "-c", "sleep 0.2" }));
        processId = child.getProcessId();
    }

    ASSERT_GT (processId, 0);
    support::pollUntil ([&] { return ! isZombieOrAlive (processId); }, std::chrono::seconds (10));
    EXPECT_FALSE (isZombieOrAlive (processId)) << "process " << processId << " was not reaped";
}

TEST (ChildProcess, AnEmptyArgumentVectorStartsNothing)
{
    ChildProcess child;
    EXPECT_FALSE (child.start ({}));
    EXPECT_EQ (child.getProcessId(), 0);
    EXPECT_EQ (child.getExitWatch(), nullptr);
}
} // namespace
