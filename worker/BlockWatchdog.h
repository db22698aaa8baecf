#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

/** Watches the audio blocks of a worker from a thread of its own: when one block has been in the
    plug-in for longer than the limit, it calls onOverdue once and watches no more.

    A plug-in stuck in its processing holds the server thread, and with it every way the worker
    has of quitting on its own; the message thread may be stuck behind the same plug-in. Only a
    thread that touches nothing of the plug-in can still end the process.

    blockStarted and blockEnded are for the real-time thread: they only store an atomic. */
class BlockWatchdog
{
public:
    using Clock = std::chrono::steady_clock;

    /** Starts the watching thread. onOverdue runs on it. */
    BlockWatchdog (Clock::duration limit, std::function<void()> onOverdue);

    /** Stops and joins the watching thread. */
    ~BlockWatchdog();

    BlockWatchdog (const BlockWatchdog&) = delete;
    BlockWatchdog& operator= (const BlockWatchdog&) = delete;

    void blockStarted() noexcept;
    void blockEnded() noexcept;

private:
    void run();

    static constexpr Clock::rep noBlock = 0;

    const Clock::duration limit;
    const std::function<void()> onOverdue;

    /** When the block in the plug-in started, as ticks of the clock; noBlock between blocks. */
    std::atomic<Clock::rep> startedAt { noBlock };
    static_assert (std::atomic<Clock::rep>::is_always_lock_free);

    std::mutex mutex;
    std::condition_variable stopRequested;
    bool stopping = false;

    /** Declared last, so started after everything it reads; the destructor joins it. */
    std::thread thread;
};
