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
    server both derive from it.

    run() names the thread, makes the loop and calls serve(). A server that throws, while it
    starts or later, has its text logged on standard error and the thread ends; the process goes
    on. serverStopped() is called last, however serve() ended.

    A stop request reaches the loop through bindUnlessStopping(): it either comes before the
    server binds, and then nothing binds, or finds the loop and has closeServer() run on it.

    A derived class must end the thread (requestStop() and a wait) in its own destructor,
    before its members go.
*/
class ServerThread : private juce::Thread
{
public:
    static constexpr const char* unknownExceptionText = "The operation failed with an exception of unknown type";

    ~ServerThread() override;

    ServerThread (const ServerThread&) = delete;
    ServerThread& operator= (const ServerThread&) = delete;

    /** Starts the thread with normal scheduling. */
    void start();

    /** Starts the thread real-time where the system grants it, else as a normal thread. */
    platform::RealtimeThreadStart startRealtime (const platform::RealtimeThreadOptions& options);

    /** Any thread but this one: a server that has not bound yet never will, and a running one
        has closeServer() called on its loop. Returns without waiting. */
    void requestStop();

    using juce::Thread::isThreadRunning;
    using juce::Thread::waitForThreadToExit;

protected:
    /** deferQueue makes the queue the loop hands work over with; empty: the loop's default. */
    explicit ServerThread (const juce::String& threadName,
                           std::function<std::unique_ptr<DeferQueue>()> makeDeferQueue = {});

    /** This thread: makes the server on the loop, binds it through bindUnlessStopping() and runs
        the loop. Throws a fixed text when the server cannot start. */
    virtual void serve (EventLoop& loop) = 0;

    /** The loop's thread, after requestStop(): closes the listening socket and every connection,
        so that the loop runs dry. */
    virtual void closeServer() = 0;

    /** This thread, last, however serve() ended. */
    virtual void serverStopped() {}

    /** Called from serve(): runs bind (listen, and whatever must come with it) under the stop
        lock, then lets requestStop() reach the loop until serve() returns. False, with bind not
        called, when a stop was requested first. What bind throws goes to the caller. */
    bool bindUnlessStopping (EventLoop& loop, const std::function<void()>& bind);

    /** True once requestStop() was called; never waits. */
    bool isStopRequested() const noexcept { return stopRequested; }

private:
    void run() override;

    const std::function<std::unique_ptr<DeferQueue>()> makeDeferQueue;

    /** Guards loop, and makes a stop request and the bind step exclusive. The loop thread never
        takes it while the loop runs. */
    std::mutex stopMutex;
    EventLoop* loop = nullptr;
    std::atomic<bool> stopRequested { false };
};

} // namespace net
