#pragma once

#include "process/ChildPipeFolder.h"
#include "process/ChildProcess.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/** The parent side of a child process of this program (a scanner or a worker), talking to it
    over a pair of named pipes with the wire protocol of juce::ChildProcessWorker, which the
    child uses unchanged: the same message header, start, kill and ping messages.

    What differs from juce::ChildProcessCoordinator:
    - the child is started for an architecture (only "native" runs on this system; any other
      name starts nothing and the coordinator stays without a connection);
    - the child keeps the parent's standard output and error;
    - the pipes live in a folder that only this user can enter, since the messages on them
      carry the signing-key seed and the bearer token;
    - the child inherits no descriptor but its standard streams, and is reaped when it ends.

    The scanner and worker supervisors each own one and hand it their callbacks. The pipe's
    threads are started and joined by this object: ending the child (killWorkerProcess, which
    the destructor runs too) joins them. An owner whose members the callbacks reach calls
    killWorkerProcess in its own destructor, so that no callback can reach it while it is being
    destroyed, wherever this object is declared. */
class ChildProcessCoordinator final
{
public:
    /** What the child's pipe reports. */
    struct Callbacks
    {
        /** A message from the child, on the connection's own thread. */
        std::function<void (const juce::MemoryBlock& message)> onMessage;

        /** The child's pipe is gone: on the connection's own thread, or on the message thread
            when the child stopped answering pings. May be empty. Must not destroy the
            coordinator. */
        std::function<void()> onConnectionLost;
    };

    explicit ChildProcessCoordinator (Callbacks callbacks);

    /** Ends the child as killWorkerProcess does. */
    ~ChildProcessCoordinator();

    /** Why a launch made no connection. */
    enum class LaunchFailure
    {
        none,                      // connected
        architectureUnavailable,   // no child can run under that architecture here
        childDidNotStart,          // no pipe or process could be made, or the child ended or
                                   // hung before it opened its end of the pipe
    };

    struct LaunchResult
    {
        LaunchFailure failure = LaunchFailure::none;
        juce::String reason;   // for a person, when the child did not start

        bool isConnected() const noexcept { return failure == LaunchFailure::none; }
    };

    /** Ends any current child, then starts the executable as a child with the child-process
        argument for commandLineUniqueID and a new pipe, and sends it the start message.
        timeoutMs (0 or less means 8000) is how long either side waits without hearing from the
        other before it treats the connection as lost. Callable on any thread.

        The launch waits until the child opens its end of the pipe, and no longer than the
        child lives: a child that ends first (a program that cannot be run ends with status
        255) fails the launch at once. A child that has not opened its end within the time-out
        is killed. A failed launch leaves the coordinator without a connection: sends return
        false. */
    LaunchResult launch (const juce::File& executable,
                         const juce::String& commandLineUniqueID,
                         int timeoutMs,
                         const juce::String& architecture);

    /** launch(), saying only whether a connection was made; callers may also ignore the result
        and learn of a failure from sendMessageToWorker or handleConnectionLost. */
    bool launchWorkerProcess (const juce::File& executable,
                              const juce::String& commandLineUniqueID,
                              int timeoutMs,
                              const juce::String& architecture);

    /** Sends the child the kill message and drops the connection and the child's record.
        No signal is sent; a child that does not read the message ends through its own ping
        time-out. */
    void killWorkerProcess();

    /** False when there is no connection or the message could not be written. */
    bool sendMessageToWorker (const juce::MemoryBlock& message);

    /** The watch of the current child, or nullptr when none was started. */
    std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const;

    ChildProcessCoordinator (const ChildProcessCoordinator&) = delete;
    ChildProcessCoordinator& operator= (const ChildProcessCoordinator&) = delete;

private:
    struct Connection;

    const Callbacks callbacks;

    // killWorkerProcess, which the destructor runs, drops them in the order they need: the
    // pipes before their folder.
    std::unique_ptr<ChildPipeFolder> pipeFolder;
    std::unique_ptr<Connection> connection;
    std::unique_ptr<ChildProcess> childProcess;
};
