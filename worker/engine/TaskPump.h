#pragma once

#include <juce_events/juce_events.h>

#include "threading/TaskQueue.h"

#include <atomic>
#include <cstddef>
#include <semaphore>
#include <thread>

/** Runs work posted from any thread, the real-time server thread included, as tasks on the
    message thread, in the order posted.

    Posting a JUCE message allocates, so a post only pushes the task into a bounded lock-free
    queue and releases a semaphore; a wake-up thread of its own turns that into the message that
    drains the queue. A task that throws is logged and the drain goes on.

    Threads: post, tryPost and isStopping on any thread; the constructor, stop, the destructor and
    the drain on the message thread (a wake thread started from a real-time thread would inherit
    its scheduling). Tasks run only in this object's own drain: whoever owns it and posts tasks
    that reach into itself is safe as long as it stops the pump before the rest of it goes.
*/
class TaskPump : private juce::AsyncUpdater
{
public:
    using Task = TaskQueue::Task;

    /** Starts the wake thread under that name. Throws std::system_error when it cannot start.
        capacity is also named in the warning about dropped tasks. */
    TaskPump (std::size_t capacity, const char* wakeThreadName);

    /** stop(); the tasks still queued are destroyed unrun. */
    ~TaskPump() override;

    TaskPump (const TaskPump&) = delete;
    TaskPump& operator= (const TaskPump&) = delete;

    /** Queues a task. When the queue is full the task is dropped (the caller's object still holds
        it and destroys it) and the next drain says so. Never blocks, allocates or posts a message
        itself. */
    void post (Task&& task);

    /** Queues a task unless the queue is full; false then, and the task is still the caller's. */
    bool tryPost (Task&& task);

    /** Ends and joins the wake thread and cancels a pending drain: no task runs any more. */
    void stop();

    /** True once stop() has begun. */
    bool isStopping() const noexcept { return stopping.load(); }

private:
    void handleAsyncUpdate() override;
    void runWakeLoop();

    const std::size_t capacity;
    TaskQueue queue;

    /** Tasks the full queue refused since the last drain, reported by the next one. */
    std::atomic<std::size_t> droppedTasks { 0 };

    std::counting_semaphore<> wakeSemaphore { 0 };
    std::atomic<bool> stopping { false };

    /** Started last in the constructor and joined by stop(). */
    std::thread wakeThread;
};
