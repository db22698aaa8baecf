#include "scanning/ChildProcessCoordinator.h"

#include "scanning/ChildPipeFolder.h"
#include "scanning/ChildProcessArguments.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

namespace
{
// The wire protocol of juce::ChildProcessWorker, which the children use unchanged.
constexpr juce::uint32 connectionHeader = 0x712baf04;
constexpr const char* startMessage = "__ipc_st";
constexpr const char* pingMessage = "__ipc_p_";
constexpr const char* killMessage = "__ipc_k_";
constexpr size_t specialMessageSize = 8;
constexpr int defaultTimeoutMs = 8000;
constexpr int pingIntervalMs = 1000;

bool isMessageType (const juce::MemoryBlock& message, const char* type)
{
    return message.getSize() == specialMessageSize && message.matches (type, specialMessageSize);
}
} // namespace

/** The pipe connection to one child, with the thread that pings it every second and notices
    when it has gone quiet. Creating it creates the pipes. */
struct ChildProcessCoordinator::Connection final : public juce::InterprocessConnection,
                                                   private juce::Thread,
                                                   private juce::AsyncUpdater
{
    Connection (ChildProcessCoordinator& c, const juce::String& pipePath, int timeout)
        : juce::InterprocessConnection (false, connectionHeader),
          juce::Thread ("IPC ping"),
          owner (c),
          timeoutMs (timeout)
    {
        pingReceived();
        createPipe (pipePath, timeoutMs, true);
    }

    ~Connection() override
    {
        cancelPendingUpdate();
        stopThread (10000);
        disconnect();
    }

    void startPinging() { startThread (juce::Thread::Priority::low); }

private:
    void connectionMade() override {}
    void connectionLost() override { owner.handleConnectionLost(); }

    void messageReceived (const juce::MemoryBlock& message) override
    {
        pingReceived();

        if (! isMessageType (message, pingMessage))
            owner.handleMessageFromWorker (message);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (--countdown <= 0 || ! sendMessage ({ pingMessage, specialMessageSize }))
            {
                // Reported on the message thread, so that the handler may drop this connection.
                triggerAsyncUpdate();
                break;
            }

            wait (pingIntervalMs);
        }
    }

    void handleAsyncUpdate() override { connectionLost(); }

    void pingReceived() noexcept { countdown = timeoutMs / pingIntervalMs + 1; }

    ChildProcessCoordinator& owner;
    const int timeoutMs;
    std::atomic<int> countdown { 0 };
};

ChildProcessCoordinator::ChildProcessCoordinator() = default;

ChildProcessCoordinator::~ChildProcessCoordinator()
{
    killWorkerProcess();
}

bool ChildProcessCoordinator::launchWorkerProcess (const juce::File& executable,
                                                   const juce::String& commandLineUniqueID,
                                                   int timeoutMs,
                                                   const juce::String& architecture)
{
    killWorkerProcess();

    if (architecture != nativeArchitecture)
    {
        std::cerr << "Cannot start a child process for architecture \"" << architecture
                  << "\": children run only natively on this system" << std::endl;
        return false;
    }

    auto folder = ChildPipeFolder::create();

    if (folder == nullptr)
        return false;

    const auto pipePath = folder->getPipePath (makePipeName());

    // The pipes exist before the child starts, so a slow start can never miss them.
    auto newConnection = std::make_unique<Connection> (*this, pipePath, timeoutMs > 0 ? timeoutMs : defaultTimeoutMs);

    if (! newConnection->isConnected())
        return false;

    auto newChild = std::make_unique<ChildProcess>();

    if (! newChild->start (makeChildProcessArguments (executable, commandLineUniqueID, pipePath, architecture)))
    {
        newConnection->disconnect (-1, juce::InterprocessConnection::Notify::no);
        return false;
    }

    pipeFolder = std::move (folder);
    connection = std::move (newConnection);
    childProcess = std::move (newChild);

    // The start message is the first write, and it waits until the child opens its end of the
    // pipe. A child that never does (it could not run, or hangs before it connects) is left
    // without a connection, so that nothing waits on it again: no request, no kill message.
    if (! sendMessageToWorker ({ startMessage, specialMessageSize }))
    {
        // The child's record stays, so that a caller can still learn how it ended.
        connection->disconnect (-1, juce::InterprocessConnection::Notify::no);
        connection.reset();
        pipeFolder.reset();
        return false;
    }

    connection->startPinging();
    return true;
}

void ChildProcessCoordinator::killWorkerProcess()
{
    if (connection != nullptr)
    {
        sendMessageToWorker ({ killMessage, specialMessageSize });
        connection->disconnect();
        connection.reset();
    }

    childProcess.reset();
    pipeFolder.reset();
}

bool ChildProcessCoordinator::sendMessageToWorker (const juce::MemoryBlock& message)
{
    return connection != nullptr && connection->sendMessage (message);
}

std::shared_ptr<const ChildProcessExitWatch> ChildProcessCoordinator::getChildExitWatch() const
{
    return childProcess != nullptr ? childProcess->getExitWatch() : nullptr;
}
