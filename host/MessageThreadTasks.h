#pragma once

#include "threading/MoveOnlyFunction.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <list>
#include <mutex>

/** The host's queue of work for the message thread. Any thread may post a task; each runs once
    on the message thread, after every task posted before it, also those posted by a running
    task. A task that throws is reported on standard error and the rest still run. Tasks still
    waiting when the queue is destroyed are dropped without running.
*/
class MessageThreadTasks : private juce::AsyncUpdater
{
public:
    using Task = net::MoveOnlyFunction<void()>;

    /** How a service hands work to the message thread: callable from any thread. */
    using Post = std::function<void (Task)>;

    MessageThreadTasks() = default;
    ~MessageThreadTasks() override;

    MessageThreadTasks (const MessageThreadTasks&) = delete;
    MessageThreadTasks& operator= (const MessageThreadTasks&) = delete;

    /** Any thread. */
    void post (Task task);

    /** A Post that reaches this queue; it must not be called once the queue is gone. */
    Post poster();

    /** At quit, on the message thread: no further run is started for the tasks waiting now. */
    void stopRunning();

private:
    void handleAsyncUpdate() override;

    std::list<Task> tasks;
    std::mutex tasksMutex;
};
