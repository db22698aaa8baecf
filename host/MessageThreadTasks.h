#pragma once

#include "threading/MoveOnlyFunction.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>

/** The host's queue of work for the message thread. Any thread may post a task; each runs once
    on the message thread, after every task posted before it, also those posted by a running
    task. A task that throws is reported on standard error and the rest still run. Tasks still
    waiting when the queue is closed or destroyed are dropped without running, and so is
    whatever is posted after that.
*/
class MessageThreadTasks : private juce::AsyncUpdater
{
public:
    using Task = net::MoveOnlyFunction<void()>;

    /** How a service hands work to the message thread: callable from any thread. */
    using Post = std::function<void (Task)>;

    MessageThreadTasks();

    /** close(). */
    ~MessageThreadTasks() override;

    MessageThreadTasks (const MessageThreadTasks&) = delete;
    MessageThreadTasks& operator= (const MessageThreadTasks&) = delete;

    /** Any thread. */
    void post (Task task);

    /** A Post that reaches this queue; called once the queue is closed or gone, it drops the
        task. */
    Post poster();

    /** At quit, on the message thread: no further run is started for the tasks waiting now. */
    void stopRunning();

    /** Message thread: drops the waiting tasks and every task posted from now on. */
    void close();

private:
    /** What posters hold: the queue until it closes. */
    struct Entry
    {
        std::mutex mutex;
        MessageThreadTasks* queue = nullptr;
    };

    void handleAsyncUpdate() override;

    const std::shared_ptr<Entry> entry = std::make_shared<Entry>();
    std::list<Task> tasks;
    std::mutex tasksMutex;
    bool closed = false;   // guarded by tasksMutex
};
