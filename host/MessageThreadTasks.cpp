/*
 * Queues tasks from any thread and runs them in order on the message thread through JUCE's async
 * update. poster() copies reach the queue through a shared entry; close() detaches it under the
 * entry's mutex, then refuses further posts and drops the waiting tasks.
 */
#include "host/MessageThreadTasks.h"

#include "platform/Diagnostics.h"

MessageThreadTasks::MessageThreadTasks()
{
    entry->queue = this;
}

MessageThreadTasks::~MessageThreadTasks()
{
    close();
}

void MessageThreadTasks::post (Task task)
{
    {
        const std::lock_guard lock (tasksMutex);

        // After close, a posted task is discarded without running.
        if (closed)
            return;

        tasks.push_back (std::move (task));
    }

    triggerAsyncUpdate();
}

MessageThreadTasks::Post MessageThreadTasks::poster()
{
    return [entry = entry] (Task task)
    {
        // Held while the task is handed over, so that the queue cannot go meanwhile.
        const std::lock_guard lock (entry->mutex);

        if (entry->queue != nullptr)
            entry->queue->post (std::move (task));
    };
}

void MessageThreadTasks::stopRunning()
{
    // Waiting tasks stay queued and run when the next post triggers an update.
    cancelPendingUpdate();
}

void MessageThreadTasks::close()
{
    {
        const std::lock_guard lock (entry->mutex);
        entry->queue = nullptr;
    }

    std::list<Task> dropped;

    {
        const std::lock_guard lock (tasksMutex);
        closed = true;
        dropped.swap (tasks);
    }

    cancelPendingUpdate();

    // Outside the locks: what a task holds may post again as it goes, and finds the queue closed.
    dropped.clear();
}

void MessageThreadTasks::handleAsyncUpdate()
{
    for (;;)
    {
        Task task;

        {
            const std::lock_guard lock (tasksMutex);

            // Tasks are taken one at a time with the lock released while each runs, so a task may
            // post more, which this same loop then runs.
            if (tasks.empty())
                return;

            task = std::move (tasks.front());
            tasks.pop_front();
        }

        // A throwing task is logged and the tasks after it still run.
        try
        {
            task();
        }
        catch (const std::exception& error)
        {
            platform::logLine ("A posted task failed: ", error.what());
        }
        catch (...)
        {
            platform::logLine ("A posted task failed with an unknown exception");
        }
    }
}
