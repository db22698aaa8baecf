#include "process/ChildProcessCoordinator.h"

#include "platform/Diagnostics.h"
#include "process/ChildPipeFolder.h"
#include "process/ChildPipeProtocol.h"
#include "process/ChildProcessArguments.h"
#include "process/PipeConnection.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace
{
using namespace ChildPipeProtocol;

constexpr int pollIntervalMs = 5;

/** Waits until the child opens its reading end of the pipe that the parent writes to, which is
    when a write can reach it, and opens the parent's end. Empty once it has; otherwise what
    went wrong, as the end of a sentence that starts with the program's path. */
juce::String waitForChildToOpenPipe (PipeConnection& pipe, const ChildProcessExitWatch& watch, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto error = pipe.openWriteEnd();

        if (error == 0)
            return {};

        if (error != ENXIO && error != EINTR)
            return "could not open its pipe: " + juce::String (std::strerror (error));

        if (const auto end = watch.waitForEnd (pollIntervalMs))
            return end->exitedNormally() ? "ended with status " + juce::String (end->exitStatus) + " before it connected"
                                         : "was ended by signal " + juce::String (end->signalNumber) + " before it connected";

        if (std::chrono::steady_clock::now() > deadline)
            return "did not connect within " + juce::String (timeoutMs) + " ms";
    }
}
} // namespace

/** The pipe connection to one child, with the thread that pings it every second and notices
    when it has gone quiet. Creating it creates the pipes. */
struct ChildProcessCoordinator::Connection final : private juce::Thread
{
    Connection (ChildProcessCoordinator& c, const juce::String& pipePath, int timeout)
        : juce::Thread ("IPC ping"),
          owner (c),
          timeoutMs (timeout),
          pipe (pipePath, connectionHeader, timeout,
                { [this] (const juce::MemoryBlock& message) { messageReceived (message); }, [this] { connectionLost(); } })
    {
        lostReport->connection = this;
        pingReceived();
        pipe.startReading();
    }

    ~Connection() override
    {
        // The threads end before anything they reach goes.
        withdrawLostReport();
        stopThread (10000);
        pipe.disconnect();
    }

    void startPinging() { startThread (juce::Thread::Priority::low); }

    /** The pipe: messages, the loss, and the end the child reads. */
    PipeConnection& getPipe() noexcept { return pipe; }

private:
    void connectionLost()
    {
        if (owner.callbacks.onConnectionLost)
            owner.callbacks.onConnectionLost();
    }

    void messageReceived (const juce::MemoryBlock& message)
    {
        pingReceived();

        if (! isMessageType (message, pingMessage))
            owner.callbacks.onMessage (message);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (--countdown <= 0 || ! pipe.sendMessage ({ pingMessage, specialMessageSize }))
            {
                // Reported on the message thread, so that the handler may drop this connection.
                juce::MessageManager::callAsync ([report = lostReport] { deliver (*report); });
                break;
            }

            wait (pingIntervalMs);
        }
    }

    /** The report of a silent child, on its way to the message thread. A scanner drops its
        connection on its own thread, possibly while the report is still pending or is being
        handled, so the report reaches the connection only through this. */
    struct LostReport
    {
        std::mutex mutex;
        std::condition_variable handled;
        Connection* connection = nullptr;   // none once the connection is going
        bool beingHandled = false;
    };

    static void deliver (LostReport& report)
    {
        Connection* connection = nullptr;

        {
            const std::lock_guard lock (report.mutex);
            connection = std::exchange (report.connection, nullptr);
            report.beingHandled = connection != nullptr;
        }

        if (connection == nullptr)
            return;

        // The handler may destroy this connection, on this thread.
        connection->connectionLost();

        {
            const std::lock_guard lock (report.mutex);
            report.beingHandled = false;
        }

        report.handled.notify_all();
    }

    /** A pending report is dropped. One being handled on the message thread is waited for, so
        that the handler never meets its owner half destroyed. */
    void withdrawLostReport()
    {
        std::unique_lock lock (lostReport->mutex);
        lostReport->connection = nullptr;

        if (! juce::MessageManager::existsAndIsCurrentThread())
            lostReport->handled.wait (lock, [this] { return ! lostReport->beingHandled; });
    }

    void pingReceived() noexcept { countdown = pingsBeforeLoss (timeoutMs); }

    ChildProcessCoordinator& owner;
    const int timeoutMs;
    std::atomic<int> countdown { 0 };
    const std::shared_ptr<LostReport> lostReport = std::make_shared<LostReport>();
    PipeConnection pipe;
};

ChildProcessCoordinator::ChildProcessCoordinator (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse))
{
    jassert (callbacks.onMessage);
}

ChildProcessCoordinator::~ChildProcessCoordinator()
{
    killWorkerProcess();
}

ChildProcessCoordinator::LaunchResult ChildProcessCoordinator::launch (const juce::File& executable,
                                                                      const juce::String& commandLineUniqueID,
                                                                      int timeoutMs,
                                                                      const juce::String& architecture)
{
    killWorkerProcess();

    if (architecture != nativeArchitecture)
    {
        platform::logLine ("Cannot start a child process for architecture \"", architecture,
                           "\": children run only natively on this system");
        return { LaunchFailure::architectureUnavailable, {} };
    }

    const auto didNotStart = [] (juce::String reason) { return LaunchResult { LaunchFailure::childDidNotStart, std::move (reason) }; };

    auto folder = ChildPipeFolder::create();

    if (folder == nullptr)
        return didNotStart ("could not make a folder for its pipes: " + juce::String (std::strerror (errno)));

    const auto pipePath = folder->getPipePath (makePipeName());
    const auto connectionTimeoutMs = timeoutMs > 0 ? timeoutMs : defaultTimeoutMs;

    // The pipes exist before the child starts, so a slow start can never miss them.
    auto newConnection = std::make_unique<Connection> (*this, pipePath, connectionTimeoutMs);

    if (! newConnection->getPipe().isOpen())
        return didNotStart ("could not make its pipes");

    auto newChild = std::make_unique<ChildProcess>();

    if (! newChild->start (makeChildProcessArguments (executable, commandLineUniqueID, pipePath, architecture)))
    {
        newConnection->getPipe().disconnect (PipeConnection::Notify::no);
        return didNotStart ("could not start a process: " + juce::String (std::strerror (errno)));
    }

    const auto watch = newChild->getExitWatch();
    pipeFolder = std::move (folder);
    connection = std::move (newConnection);
    childProcess = std::move (newChild);

    // The start message is the first write, and it would wait out the whole time-out for a
    // child that never opens its end of the pipe; waiting here also ends when the child does.
    // A child that fails is left without a connection, so nothing waits on it again: no
    // request, no kill message. Its record stays, so that a caller can still learn how it ended.
    auto failure = waitForChildToOpenPipe (connection->getPipe(), *watch, connectionTimeoutMs);

    if (failure.isEmpty() && ! sendMessageToWorker ({ startMessage, specialMessageSize }))
        failure = "its pipe could not be written";

    if (failure.isNotEmpty())
    {
        watch->sendSignal (SIGKILL);
        connection->getPipe().disconnect (PipeConnection::Notify::no);
        connection.reset();
        pipeFolder.reset();
        return didNotStart (executable.getFullPathName() + " " + failure);
    }

    connection->startPinging();
    return {};
}

bool ChildProcessCoordinator::launchWorkerProcess (const juce::File& executable,
                                                   const juce::String& commandLineUniqueID,
                                                   int timeoutMs,
                                                   const juce::String& architecture)
{
    return launch (executable, commandLineUniqueID, timeoutMs, architecture).isConnected();
}

void ChildProcessCoordinator::killWorkerProcess()
{
    if (connection != nullptr)
    {
        sendMessageToWorker ({ killMessage, specialMessageSize });
        connection->getPipe().disconnect();
        connection.reset();
    }

    childProcess.reset();
    pipeFolder.reset();
}

bool ChildProcessCoordinator::sendMessageToWorker (const juce::MemoryBlock& message)
{
    return connection != nullptr && connection->getPipe().sendMessage (message);
}

std::shared_ptr<const ChildProcessExitWatch> ChildProcessCoordinator::getChildExitWatch() const
{
    return childProcess != nullptr ? childProcess->getExitWatch() : nullptr;
}
