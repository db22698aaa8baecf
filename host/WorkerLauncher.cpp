#include "host/WorkerLauncher.h"

#include <algorithm>
#include <system_error>

/** One queued launch, with everything it needs. */
struct WorkerLauncher::Launch
{
    std::unique_ptr<WorkerSuperprocess> worker;
    juce::File executable;
    juce::String architecture;
    platform::SecretString startupMessage;
    LaunchedCallback onLaunched;
};

WorkerLauncher::WorkerLauncher (int maxThreadsToUse)
    : maxThreads (std::max (1, maxThreadsToUse))
{
}

WorkerLauncher::~WorkerLauncher()
{
    stop();
}

void WorkerLauncher::stop()
{
    std::deque<std::unique_ptr<Launch>> notBegun;

    {
        const std::lock_guard lock (mutex);
        stopping = true;
        notBegun.swap (queue);
    }

    condition.notify_all();

    // Without a time limit: a launch under way ends within the pipe's time-out.
    threads.joinAll();
}

void WorkerLauncher::launch (std::unique_ptr<WorkerSuperprocess> worker,
                             juce::File executable,
                             juce::String architecture,
                             platform::SecretString startupMessage,
                             LaunchedCallback onLaunched)
{
    auto next = std::make_unique<Launch> (Launch { std::move (worker), std::move (executable), std::move (architecture),
                                                   std::move (startupMessage), std::move (onLaunched) });

    {
        const std::lock_guard lock (mutex);
        queue.push_back (std::move (next));

        // Every thread has a launch of its own already, or is about to take one queued before.
        // Started under the lock, so that stop(), once it has said stop, joins them all.
        if (! stopping && idleThreads < (int) queue.size() && numThreads < maxThreads)
        {
            try
            {
                threads.start (1, "Worker launcher", [this] { serveLaunches(); });
                ++numThreads;
            }
            catch (const std::system_error&)
            {
                // The threads that run take the launch in turn.
            }
        }
    }

    condition.notify_one();
}

void WorkerLauncher::serveLaunches()
{
    for (;;)
    {
        std::unique_ptr<Launch> next;

        {
            std::unique_lock lock (mutex);
            ++idleThreads;
            condition.wait (lock, [this] { return stopping || ! queue.empty(); });
            --idleThreads;

            if (stopping)
                return;

            next = std::move (queue.front());
            queue.pop_front();
        }

        next->worker->launch (next->executable, next->architecture, next->startupMessage);
        next->startupMessage.wipe();

        bool handOver = false;

        {
            const std::lock_guard lock (mutex);
            handOver = ! stopping;
        }

        // A launch that ends while the launcher goes hands nothing on: its child is ended here.
        if (handOver)
            next->onLaunched (std::move (next->worker));
    }
}
