#include "net/EventLoop.h"

#include "net/HandlerMemory.h"
#include "net/LockedTaskList.h"
#include "platform/Diagnostics.h"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace net
{

struct EventLoop::Impl
{
    explicit Impl (std::unique_ptr<DeferQueue> queue)
        : deferQueue (queue != nullptr ? std::move (queue) : std::make_unique<LockedTaskList>())
    {
    }

    void deferOnLoopThread (Task&& task)
    {
        // Once a task had to wait here, later ones of this thread wait behind it, so that
        // the loop's own tasks keep their order.
        if (! overflow.empty() || ! deferQueue->tryPush (std::move (task)))
            overflow.push_back (std::move (task));

        wake();
    }

    void wake()
    {
        // One wake-up per batch: the drain clears the flag before it looks at the queue, so
        // a task pushed after that look always finds the flag clear and wakes it again.
        //
        // That one wake-up at a time reuses one block of memory: Asio frees it before the drain
        // clears the flag, which the next waker sees set first.
        if (! wakeupPending.exchange (true, std::memory_order_acq_rel))
            boost::asio::post (ioContext, boost::asio::bind_allocator (HandlerAllocator<void> (wakeupMemory), [this] { drain(); }));
    }

    void drain()
    {
        wakeupPending.exchange (false, std::memory_order_acq_rel);

        for (;;)
        {
            Task task;

            if (! deferQueue->tryPop (task))
            {
                if (overflow.empty())
                    return;

                task = std::move (overflow.front());
                overflow.pop_front();
            }

            runTask (task);
        }
    }

    static void runTask (Task& task) noexcept
    {
        try
        {
            task();
        }
        catch (const std::exception& e)
        {
            platform::logLine ("A deferred task failed: ", e.what());
        }
        catch (...)
        {
            platform::logLine ("A deferred task failed");
        }
    }

    std::unique_ptr<DeferQueue> deferQueue;
    std::deque<Task> overflow;
    std::atomic<bool> wakeupPending { false };
    const std::shared_ptr<HandlerMemory> wakeupMemory = std::make_shared<HandlerMemory>();
    std::atomic<bool> ended { false };
    std::atomic<std::thread::id> loopThread { std::this_thread::get_id() };

    // Last, so that it goes first: handlers still queued in it are destroyed while the
    // queues they might refer to still exist.
    boost::asio::io_context ioContext { 1 };
};

EventLoop::EventLoop (std::unique_ptr<DeferQueue> deferQueue)
    : impl (std::make_unique<Impl> (std::move (deferQueue)))
{
}

EventLoop::~EventLoop()
{
    impl->ended = true;
}

void EventLoop::defer (Task task)
{
    if (isLoopThread())
    {
        impl->deferOnLoopThread (std::move (task));
        return;
    }

    // Wait outside any lock of ours, re-checking that the loop still runs: a loop that has
    // ended never drains, and a producer must not wait for it forever.
    while (! impl->deferQueue->tryPush (std::move (task)))
    {
        if (impl->ended)
            return;

        std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    impl->wake();
}

bool EventLoop::tryDefer (Task&& task)
{
    if (isLoopThread())
    {
        impl->deferOnLoopThread (std::move (task));
        return true;
    }

    if (! impl->deferQueue->tryPush (std::move (task)))
        return false;

    impl->wake();
    return true;
}

bool EventLoop::isLoopThread() const noexcept
{
    return impl->loopThread.load (std::memory_order_relaxed) == std::this_thread::get_id();
}

bool EventLoop::hasEnded() const noexcept
{
    return impl->ended;
}

void EventLoop::run()
{
    impl->loopThread = std::this_thread::get_id();
    impl->ioContext.restart();
    impl->ioContext.run();
    impl->ended = true;
}

boost::asio::io_context& EventLoop::getIoContext() noexcept
{
    return impl->ioContext;
}

} // namespace net
