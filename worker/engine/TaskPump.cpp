#include "worker/engine/TaskPump.h"

#include "platform/Diagnostics.h"

TaskPump::TaskPump (std::size_t capacityToUse, const char* wakeThreadName)
    : capacity (capacityToUse),
      queue (capacityToUse)
{
    // The thread reaches only members made before it; stop() joins it before any of them goes.
    wakeThread = std::thread ([this, wakeThreadName]
    {
        // Named so that it can be told apart from the real-time server thread in a debugger,
        // top or /proc.
        juce::Thread::setCurrentThreadName (wakeThreadName);
        runWakeLoop();
    });
}

TaskPump::~TaskPump()
{
    stop();
}

void TaskPump::post (Task&& task)
{
    // The next drain reports the drop, once for all dropped since the last: this thread may be
    // real-time.
    if (! queue.tryPush (std::move (task)))
        droppedTasks.fetch_add (1, std::memory_order_relaxed);

    wakeSemaphore.release();
}

bool TaskPump::tryPost (Task&& task)
{
    if (! queue.tryPush (std::move (task)))
        return false;

    wakeSemaphore.release();
    return true;
}

void TaskPump::stop()
{
    stopping = true;

    if (wakeThread.joinable())
    {
        wakeSemaphore.release();
        wakeThread.join();
    }

    cancelPendingUpdate();
}

void TaskPump::runWakeLoop()
{
    // Sleeps until a release: every task and the stop request release the semaphore, so a
    // wait with a time limit would only wake this thread for nothing while audio runs.
    for (;;)
    {
        wakeSemaphore.acquire();

        if (stopping)
            return;

        triggerAsyncUpdate();
    }
}

void TaskPump::handleAsyncUpdate()
{
    Task task;

    while (queue.tryPop (task))
    {
        try
        {
            auto running = std::move (task);
            running();
        }
        catch (const std::exception& error)
        {
            platform::logLine (error.what());
        }
        catch (...)
        {
            platform::logLine ("A task failed with an unknown exception");
        }
    }

    if (const auto dropped = droppedTasks.exchange (0, std::memory_order_relaxed); dropped > 0)
        platform::logLine ("WARNING: the plug-in engine's task queue (", capacity, " entries) was full: dropped ", dropped,
                           dropped == 1 ? " operation" : " operations");
}
