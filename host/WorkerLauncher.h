#pragma once

#include "host/WorkerSuperprocess.h"
#include "threading/MoveOnlyFunction.h"
#include "platform/SecretString.h"
#include "threading/JoinedThreads.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

/** Launches worker children on threads of its own. A launch waits until the child opens its
    pipe, and up to the pipe's time-out for a child that never does; that wait must never hold
    up the control server's thread or the message thread.

    Launches run side by side: a launch that finds every thread busy starts another, up to
    maxThreads, so that a page asking for many workers at once does not wait for each child
    to start in turn. The threads stay for later launches, sleeping until one comes.

    onLaunched runs on a launcher thread once the child was started and sent its start-up
    message (whether or not it connected), with the handle, which it takes over.

    The launcher threads are always joined, never killed: a thread killed in the middle of a
    launch would leave its locks held and its memory half-written. */
class WorkerLauncher
{
public:
    using LaunchedCallback = net::MoveOnlyFunction<void (std::unique_ptr<WorkerSuperprocess>)>;

    static constexpr int defaultMaxThreads = 32;

    explicit WorkerLauncher (int maxThreads = defaultMaxThreads);

    /** stop(). */
    ~WorkerLauncher();

    /** Drops launches that have not begun and waits for those under way (each ends within the
        pipe's time-out); a launch that ends now hands nothing on and its child is ended. No
        launch queued later begins. */
    void stop();

    /** Queues the launch; returns at once. Callable from any thread. */
    void launch (std::unique_ptr<WorkerSuperprocess> worker,
                 juce::File executable,
                 juce::String architecture,
                 platform::SecretString startupMessage,
                 LaunchedCallback onLaunched);

    WorkerLauncher (const WorkerLauncher&) = delete;
    WorkerLauncher& operator= (const WorkerLauncher&) = delete;

private:
    struct Launch;

    void serveLaunches();

    std::mutex mutex;
    std::condition_variable condition;
    std::deque<std::unique_ptr<Launch>> queue;   // launches not yet begun
    int idleThreads = 0;                         // threads waiting for a launch
    int numThreads = 0;                          // threads started; never more than maxThreads
    const int maxThreads;
    bool stopping = false;

    /** Joined in stop(), which the destructor's body runs, before anything they use goes. */
    JoinedThreads threads;
};
