#include "worker/BlockWatchdog.h"

#include "platform/ThreadName.h"

namespace
{
/** Looks ten times per limit: an overdue block is caught within a tenth of the limit, and the
    thread stays asleep otherwise (once a second for the worker's 10 s), while audio runs. */
constexpr int checksPerLimit = 10;
} // namespace

BlockWatchdog::BlockWatchdog (Clock::duration limitToUse, std::function<void()> onOverdueToUse)
    : limit (limitToUse),
      onOverdue (std::move (onOverdueToUse)),
      thread ([this] { run(); })
{
}

BlockWatchdog::~BlockWatchdog()
{
    {
        const std::scoped_lock lock { mutex };
        stopping = true;
    }

    stopRequested.notify_all();
    thread.join();
}

void BlockWatchdog::blockStarted() noexcept
{
    // The clock's epoch is the boot, so a real reading is never noBlock.
    startedAt.store (Clock::now().time_since_epoch().count(), std::memory_order_release);
}

void BlockWatchdog::blockEnded() noexcept
{
    startedAt.store (noBlock, std::memory_order_release);
}

void BlockWatchdog::run()
{
    // Named, or it would carry the name of the thread that made the server.
    platform::setCurrentThreadName ("Block watchdog");

    const auto interval = limit / checksPerLimit;
    std::unique_lock lock { mutex };

    while (! stopRequested.wait_for (lock, interval, [this] { return stopping; }))
    {
        const auto started = startedAt.load (std::memory_order_acquire);

        if (started != noBlock && Clock::now().time_since_epoch().count() - started > limit.count())
        {
            if (onOverdue)
                onOverdue();

            return;
        }
    }
}
