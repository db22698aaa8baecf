#include "process/ChildProcessWorker.h"

#include "process/ChildPipeProtocol.h"
#include "process/PipeConnection.h"

#include <atomic>
#include <utility>

using namespace ChildPipeProtocol;

/** The pipe to the host, with the thread that pings it every second and notices when it has
    gone quiet. Reports that must reach the message thread (the kill message, a failed ping) go
    through the asynchronous update, which the destructor cancels. */
struct ChildProcessWorker::Connection final : private juce::Thread,
                                              private juce::AsyncUpdater
{
    Connection (const Callbacks& callbacksToUse, const juce::String& pipePath, int timeout)
        : juce::Thread ("IPC ping"),
          callbacks (callbacksToUse),
          timeoutMs (timeout),
          pipe (pipePath, connectionHeader, timeout,
                { [this] (const juce::MemoryBlock& message) { messageReceived (message); }, [this] { connectionLost(); } },
                PipeConnection::End::child)
    {
        pingReceived();
    }

    ~Connection() override
    {
        // The threads end before anything they reach goes.
        cancelPendingUpdate();
        stopThread (10000);
        pipe.disconnect (PipeConnection::Notify::no);
    }

    /** Opens the way to the host, starts reading and pinging; false when the pipe is not there. */
    bool start()
    {
        if (! pipe.isOpen() || pipe.openWriteEnd() != 0)
            return false;

        pipe.startReading();
        startThread (juce::Thread::Priority::low);
        return true;
    }

    bool sendMessage (const juce::MemoryBlock& message) { return pipe.sendMessage (message); }

private:
    void connectionLost() { report (callbacks.onConnectionLost); }

    template <typename Callback, typename... Arguments>
    static void report (const Callback& callback, Arguments&&... arguments)
    {
        if (callback)
            callback (std::forward<Arguments> (arguments)...);
    }

    void messageReceived (const juce::MemoryBlock& message)
    {
        pingReceived();

        if (isMessageType (message, pingMessage))
            return;

        if (isMessageType (message, killMessage))
            return triggerAsyncUpdate();

        if (isMessageType (message, startMessage))
            return report (callbacks.onConnectionMade);

        report (callbacks.onMessage, message);
    }

    void run() override
    {
        while (! threadShouldExit())
        {
            if (--countdown <= 0 || ! pipe.sendMessage ({ pingMessage, specialMessageSize }))
            {
                triggerAsyncUpdate();
                break;
            }

            wait (pingIntervalMs);
        }
    }

    void handleAsyncUpdate() override { connectionLost(); }

    void pingReceived() noexcept { countdown = pingsBeforeLoss (timeoutMs); }

    const Callbacks& callbacks;   // the owner's, which outlive this connection
    const int timeoutMs;
    std::atomic<int> countdown { 0 };
    PipeConnection pipe;
};

ChildProcessWorker::ChildProcessWorker (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse))
{
}

ChildProcessWorker::~ChildProcessWorker()
{
    disconnect();
}

bool ChildProcessWorker::initialiseFromCommandLine (const juce::String& commandLine,
                                                    const juce::String& commandLineUniqueID,
                                                    int timeoutMs)
{
    const auto prefix = "--" + commandLineUniqueID + ":";

    if (! commandLine.trim().startsWith (prefix))
        return false;

    const auto pipeName = commandLine.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf (" ", false, false).trim();

    if (pipeName.isEmpty())
        return false;

    // JUCE takes a relative pipe name as one in /tmp; the host passes absolute ones.
    const auto pipePath = juce::File::isAbsolutePath (pipeName) ? pipeName : "/tmp/" + juce::File::createLegalFileName (pipeName);
    // In place before its threads start: the first message may be answered at once, through it.
    connection = std::make_unique<Connection> (callbacks, pipePath, timeoutMs > 0 ? timeoutMs : defaultTimeoutMs);

    if (! connection->start())
        connection.reset();

    return connection != nullptr;
}

bool ChildProcessWorker::sendMessageToCoordinator (const juce::MemoryBlock& message)
{
    return connection != nullptr && connection->sendMessage (message);
}

void ChildProcessWorker::disconnect()
{
    connection.reset();
}
