#pragma once

#include "platform/ForegroundProcess.h"
#include "process/ChildProcessWorker.h"
#include "worker/WebsocketThread.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

/** The child side of a worker process. It waits for the host's start-up message, starts the
    worker's server (WebsocketThread) and reports its port, relays the host's settings and trust
    decisions to the plug-in engine, tells the host whether the worker is the frontmost process,
    and quits the worker when its client leaves, when no client arrives within the watchdog's
    time, or when the host's pipe is lost. Quitting stops and destroys the server with the engine
    and its plug-in, then ends the process with status 0.

    Host messages arrive on the framework's pipe thread; the timer and the quit run on the
    message thread; the server calls back on its own thread.
*/
class WorkerSubprocess : private juce::AsyncUpdater,
                         private juce::Timer
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto defaultWatchdogTimeout = std::chrono::seconds (10);
    static constexpr int timerPeriodMs = 50;
    static constexpr int serverStopTimeoutMs = 5000;

    static constexpr const char* reinitialisationText = "Attempted reinitialization of WorkerSubprocess";

    /** settings: the application's settings, from which the server reads the plug-in lists; they
        must outlive this object. */
    explicit WorkerSubprocess (const juce::PropertySet& settings,
                               std::unique_ptr<platform::ForegroundProcess> foregroundProcess = platform::makeForegroundProcess(),
                               WebsocketThread::Options serverOptions = {},
                               Clock::duration watchdogTimeout = defaultWatchdogTimeout);

    ~WorkerSubprocess() override;

    /** Connects to the host's pipe named on the command line; false when it is not a worker's
        command line or the pipe could not be opened. */
    bool initialiseFromCommandLine (const juce::String& commandLine, const juce::String& commandLineUniqueID, int timeoutMs = 0)
    {
        return hostPipe.initialiseFromCommandLine (commandLine, commandLineUniqueID, timeoutMs);
    }

private:
    /** A message from the host, on the pipe's own thread. */
    void handleMessageFromCoordinator (const juce::MemoryBlock& message);

    /** The host is gone; any thread. */
    void handleConnectionLost();

    void handleAsyncUpdate() override;
    void timerCallback() override;

    void dispatch (const juce::MemoryBlock& message);
    void startup (std::unique_ptr<juce::XmlElement> message);
    WebsocketThread::Callbacks makeServerCallbacks();
    void sendForegroundChanged (bool isInFront);
    void sendToHost (const juce::MemoryBlock& message);

    /** Any thread: the quit sequence runs once, later, on the message thread. */
    void requestQuit() { triggerAsyncUpdate(); }

    /** Guards the three below between the pipe thread, which starts the server and relays to it,
        and the quit sequence, which takes the server away before destroying it. */
    std::mutex serverMutex;
    bool started = false;
    bool quitting = false;
    std::unique_ptr<WebsocketThread> websocketThread;

    const juce::PropertySet& settings;
    const std::unique_ptr<platform::ForegroundProcess> foregroundProcess;
    const WebsocketThread::Options serverOptions;
    const Clock::duration watchdogTimeout;

    std::atomic<Clock::time_point> startTime { Clock::time_point {} };
    std::atomic<bool> watchdogArmed { false };
    std::atomic<bool> lastForeground { false };

    /** The host's pipe; its threads call the two handlers above. Disconnected first in the
        destructor, before anything they reach goes. */
    ChildProcessWorker hostPipe { { .onMessage = [this] (const juce::MemoryBlock& message) { handleMessageFromCoordinator (message); },
                                    .onConnectionLost = [this] { handleConnectionLost(); } } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkerSubprocess)
};
