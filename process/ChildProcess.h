#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

/** How a child process ended: its exit status, or the signal that killed it. */
struct ChildProcessEnd
{
    int exitStatus = -1;    // 0 to 255 when the process exited
    int signalNumber = 0;   // non-zero when a signal ended it

    bool exitedNormally() const noexcept { return signalNumber == 0; }
};

/** Watches one started child. A thread of its own waits for the child from the moment it is
    started and reaps it as soon as it ends, so that no ended child stays behind as a zombie,
    whether or not anyone still holds its ChildProcess. Thread-safe. */
class ChildProcessExitWatch
{
public:
    explicit ChildProcessExitWatch (int processId) : processId (processId) {}

    int getProcessId() const noexcept { return processId; }
    bool hasEnded() const;

    /** Waits up to timeoutMs (a negative value waits for ever) for the child to end. */
    std::optional<ChildProcessEnd> waitForEnd (int timeoutMs) const;

    /** Sends the child the signal unless it has ended; false when it had. The child is reaped
        only after its end is recorded, under the same lock, so the signal can never reach
        another process that was given the same id. */
    bool sendSignal (int signalNumber) const;

    /** Blocks until the child ends, records how and reaps it; run by the watch's own thread. */
    void reapChild();

    /** Records how a child that someone else has reaped ended. */
    void recordEnd (ChildProcessEnd ending);

    ChildProcessExitWatch (const ChildProcessExitWatch&) = delete;
    ChildProcessExitWatch& operator= (const ChildProcessExitWatch&) = delete;

private:
    const int processId;
    mutable std::mutex mutex;
    mutable std::condition_variable endedCondition;
    std::optional<ChildProcessEnd> end;
};

/** A child process started from an argument vector. Unlike juce::ChildProcess it leaves the
    child on the parent's standard input, output and error, so children write their diagnostic
    lines straight to the host's streams, and the child closes every other descriptor it
    inherited before it runs the program, so one child can never reach another child's pipe.

    Destroying the object sends the child no signal; the child is still reaped when it ends. */
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess() = default;

    /** Starts a process from the argument vector: the first argument, with one leading and one
        trailing quote character removed, is the program; empty arguments are left out. True
        when a child was created; a program that cannot be run then ends with status 255 (its
        watch knows that at once, and its process id is 0, as it has gone already).
        A previous child of this object keeps running and is reaped when it ends. */
    bool start (const juce::StringArray& arguments);

    /** The child's process id, or 0 before a successful start or after one whose program could
        not be run. */
    int getProcessId() const noexcept;

    /** The watch of the current child, or nullptr before a successful start. */
    std::shared_ptr<const ChildProcessExitWatch> getExitWatch() const noexcept { return exitWatch; }

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

private:
    std::shared_ptr<ChildProcessExitWatch> exitWatch;
};
