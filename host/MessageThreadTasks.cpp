#include "host/MessageThreadTasks.h"

#include "platform/Diagnostics.h"

MessageThreadTasks::~MessageThreadTasks()
{
    cancelPendingUpdate();
}

void MessageThreadTasks::post (Task task)
{
    {
        const std::lock_guard lock (tasksMutex);
        tasks.push_back (std::move (task));
    }

    triggerAsyncUpdate();
}

MessageThreadTasks::Post MessageThreadTasks::poster()
{
    return [this] (Task task) { post (std::move (task)); };
}

void MessageThreadTasks::stopRunning()
{
    cancelPendingUpdate();
}

void MessageThreadTasks::handleAsyncUpdate()
{
    for (;;)
    {
        Task task;

        {
            const std::lock_guard lock (tasksMutex);

            if (tasks.empty())
                return;

            task = std::move (tasks.front());
            tasks.pop_front();
        }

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
