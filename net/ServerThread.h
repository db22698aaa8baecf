#pragma once

#include "net/EventLoop.h"
#include "platform/RealtimeThread.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace net
{

/** The thread one server's event loop runs on: the host's control server and the worker's
    server each own one, and hand it what the thread runs in the constructor.

    The thread names itself, makes the loop and calls serve. A server that throws, while it
    starts or later, has its text logged on standard error and the thread ends; the process goes
    on. serverStopped is called last, however serve ended.

    A stop request reaches the loop through bindUnlessStopping(): it either comes before the
    server binds, and then nothing binds, or finds the loop and has closeServer run on it.

    The thread is joined by this object: destroying it stops the server and waits for the
    thread. An owner whose members the callbacks reach calls stop() in its own destructor, so
    that the thread has ended before any of them goes, wherever this object is declared.
*/
class ServerThread final : private juce::Thread
{
public:
    static constexpr const char* unknownExceptionText = "The operation failed with an exception of unknown type";

    /** What the thread runs; each is called on this thread. */
    struct Callbacks
    {
        /** Makes the server on the loop, binds it through bindUnlessStopping() and runs the
            loop. Throws a fixed text when the server cannot start. */
        std::function<void (EventLoop& loop)> serve {};

        /** The loop's thread, after requestStop(): closes the listening socket and every
            connection, so that the loop runs dry. */
        std::function<void()> closeServer {};

        /** Last, however serve ended. May be empty. */
        std::function<void()> serverStopped {};
    };

    /** makeDeferQueue makes the queue the loop hands work over with; empty: the loop's default. */
    ServerThread (const juce::String& threadName,
                  Callbacks callbacks,
                  std::function<std::unique_ptr<DeferQueue>()> makeDeferQueue = {});

    /** stop(). */
    ~ServerThread() override;

    ServerThread (const ServerThread&) = delete;
    ServerThread& operator= (const ServerThread&) = delete;

    /** Starts the thread with normal scheduling. */
    void start();

    /** Starts the thread real-time where the system grants it, else as a normal thread. */
    platform::RealtimeThreadStart startRealtime (const platform::RealtimeThreadOptions& options);

    /** Any thread but this one: a server that has not bound yet never will, and a running one
        has closeServer called on its loop. Returns without waiting. */
    void requestStop();

    /** Any thread but this one: requestStop(), then waits for the thread to end, however long
        it takes. */
    void stop();

    using juce::Thread::isThreadRunning;
    using juce::Thread::waitForThreadToExit;

    /** This thread, from serve: runs bind (listen, and whatever must come with it) under the
        stop lock, then lets requestStop() reach the loop until serve returns. False, with bind
        not called, when a stop was requested first. What bind throws goes to the caller. */
    bool bindUnlessStopping (EventLoop& loop, const std::function<void()>& bind);

    /** True once requestStop() was called; never waits. */
    bool isStopRequested() const noexcept { return stopRequested; }

private:
    void run() override;

    const Callbacks callbacks;
    const std::function<std::unique_ptr<DeferQueue>()> makeDeferQueue;

    /** Guards loop, and makes a stop request and the bind step exclusive. The loop thread never
        takes it while the loop runs. */
    std::mutex stopMutex;
    EventLoop* loop = nullptr;
    std::atomic<bool> stopRequested { false };
};

} // namespace net
