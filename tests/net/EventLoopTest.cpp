/*
 * Tests the task deferral of net::EventLoop with both deferral queues: the one named lockedList
 * here, requested by passing no queue, and the fixed-capacity lock-free ring. The parameterised
 * tests run against a support::ServerThread whose listening server keeps the loop running, and
 * they wait on runOnLoop before reading what the deferred tasks wrote. The ring tests cover a full
 * ring: tryDefer refuses and leaves the task with the caller, defer from another thread waits for
 * room but returns on a loop that has ended, and tasks still queued when a loop is destroyed are
 * destroyed without running.
 */
#include "net/EventLoop.h"
#include "support/ServerThread.h"
#include "net/LockFreeDeferQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

struct NoUserData
{
};

using TestServer = support::ServerThread<NoUserData>;

enum class Queue
{
    lockedList,
    lockFreeRing
};

// Only the ring is built here; lockedList passes null.
std::unique_ptr<net::DeferQueue> makeQueue (Queue queue)
{
    return queue == Queue::lockFreeRing ? makeLockFreeDeferQueue() : nullptr;
}

/** A loop kept alive by a listening server, with either deferral queue. */
class EventLoopTest : public ::testing::TestWithParam<Queue>
{
protected:
    // Each test gets its own server, so every test starts with a running loop and an empty queue.
    TestServer server { {}, {}, makeQueue (GetParam()) };
};

TEST_P (EventLoopTest, TasksDeferredFromManyThreadsEachRunOnceOnTheLoopThread)
{
    constexpr int threads = 8;
    constexpr int tasksPerThread = 500;
    // One counter per task, at index t * tasksPerThread + i, so a task run twice or never shows up
    // as a count other than 1.
    std::vector<int> runs (threads * tasksPerThread, 0);
    std::atomic<int> onOtherThread { 0 };
    std::vector<std::thread> producers;

    for (int t = 0; t < threads; ++t)
        producers.emplace_back ([&, t]
        {
            for (int i = 0; i < tasksPerThread; ++i)
                server.getLoop().defer ([&, index = t * tasksPerThread + i]
                {
                    // Plain ints rather than atomics: every task is expected to run on the single
                    // loop thread, which onOtherThread checks.
                    ++runs[static_cast<std::size_t> (index)];

                    if (! server.getLoop().isLoopThread())
                        ++onOtherThread;
                });
        });

    for (auto& producer : producers)
        producer.join();

    // All producers have joined, so their tasks were queued before this one; the counts are read
    // only after it has run.
    ASSERT_TRUE (server.runOnLoop ([] {}));
    EXPECT_EQ (std::count (runs.begin(), runs.end(), 1), threads * tasksPerThread);
    EXPECT_EQ (onOtherThread, 0);
}

TEST_P (EventLoopTest, TasksOfOneThreadRunInTheirOrder)
{
    std::vector<int> order;

    // 1000 tasks from the test thread, more than the ring holds, so with the ring defer may have
    // to wait for room partway through.
    for (int i = 0; i < 1000; ++i)
        server.getLoop().defer ([&order, i] { order.push_back (i); });

    ASSERT_TRUE (server.runOnLoop ([] {}));
    ASSERT_EQ (order.size(), 1000u);
    EXPECT_TRUE (std::is_sorted (order.begin(), order.end()));
}

TEST_P (EventLoopTest, TheLoopThreadNeverWaitsOnItsOwnFullQueue)
{
    // Far more than the ring holds, deferred by a task on the loop itself: waiting for room
    // there would wait for the loop's own drain forever.
    constexpr int count = 350;
    std::vector<int> order;
    std::promise<void> lastRan;
    auto allRan = lastRan.get_future();

    ASSERT_TRUE (server.runOnLoop ([&]
    {
        for (int i = 0; i < count; ++i)
            server.getLoop().defer ([&, i]
            {
                order.push_back (i);

                // The last task fulfils the promise, the only signal of the end used here.
                if (i == count - 1)
                    lastRan.set_value();
            });
    }));

    // Only the order of one thread's tasks is kept, so the end is awaited by the last task
    // itself rather than by a task of this thread.
    ASSERT_EQ (allRan.wait_for (5s), std::future_status::ready);
    ASSERT_EQ (order.size(), static_cast<std::size_t> (count));
    EXPECT_TRUE (std::is_sorted (order.begin(), order.end()));
}

TEST_P (EventLoopTest, ATaskThatDefersAnotherSeesItRunInTheSameDrain)
{
    std::promise<void> secondRan;
    auto second = secondRan.get_future();

    // Nothing else is deferred after the outer task, so the inner one must be run with no outside
    // task to prompt the loop.
    server.getLoop().defer ([&]
    {
        server.getLoop().defer ([&] { secondRan.set_value(); });
    });

    EXPECT_EQ (second.wait_for (5s), std::future_status::ready);
}

TEST_P (EventLoopTest, ATaskThatThrowsDoesNotStopTheOthers)
{
    std::atomic<bool> laterTaskRan { false };
    // The throwing task is queued first; the later task must still run and runOnLoop must still
    // succeed.
    server.getLoop().defer ([] { throw std::runtime_error ("deliberate"); });
    server.getLoop().defer ([&] { laterTaskRan = true; });

    ASSERT_TRUE (server.runOnLoop ([] {}));
    EXPECT_TRUE (laterTaskRan);
}

// Names the two instances LockedList and LockFreeRing in the test output.
INSTANTIATE_TEST_SUITE_P (BothQueues, EventLoopTest, ::testing::Values (Queue::lockedList, Queue::lockFreeRing),
                          [] (const auto& info) { return info.param == Queue::lockedList ? "LockedList" : "LockFreeRing"; });

TEST (EventLoopRingTest, AProducerWaitsWhileTheRingIsFullThenSucceeds)
{
    TestServer server { {}, {}, makeLockFreeDeferQueue() };
    auto& loop = server.getLoop();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The promise is reached through a shared pointer and the release through a shared_future, so
    // the lambda captures only copyable values.
    auto blocking = std::make_shared<std::promise<void>>();
    auto isBlocking = blocking->get_future();
    loop.defer ([blocking, released] { blocking->set_value(); released.wait(); });
    // From here the loop thread is inside that task and cannot drain, so the next capacity tasks
    // fill the ring exactly.
    isBlocking.wait();

    std::atomic<int> ran { 0 };

    for (std::size_t i = 0; i < LockFreeDeferQueue::capacity; ++i)
        ASSERT_TRUE (loop.tryDefer ([&] { ++ran; }));

    net::EventLoop::Task refused = [&] { ++ran; };
    EXPECT_FALSE (loop.tryDefer (std::move (refused)));
    EXPECT_TRUE (static_cast<bool> (refused)) << "a refused task stays with the caller";

    // defer is called on another thread so that the test can watch it wait without blocking
    // itself.
    auto waitingProducer = std::async (std::launch::async, [&] { loop.defer ([&] { ++ran; }); });
    EXPECT_EQ (waitingProducer.wait_for (200ms), std::future_status::timeout) << "the ring is full, so defer waits";

    // Unblocks the loop thread, which drains the ring and so frees room for the waiting producer.
    release.set_value();
    EXPECT_EQ (waitingProducer.wait_for (5s), std::future_status::ready);
    ASSERT_TRUE (server.runOnLoop ([] {}));
    // Capacity tasks plus the one from the waiting producer; the refused task never ran.
    EXPECT_EQ (ran, static_cast<int> (LockFreeDeferQueue::capacity) + 1);
}

TEST (EventLoopRingTest, DeferringOntoAnEndedLoopWithAFullRingReturns)
{
    net::EventLoop loop { makeLockFreeDeferQueue() };
    loop.run();  // nothing to wait for: returns at once
    ASSERT_TRUE (loop.hasEnded());

    std::atomic<bool> ran { false };

    for (std::size_t i = 0; i < LockFreeDeferQueue::capacity; ++i)
        ASSERT_TRUE (loop.tryDefer ([&ran] { ran = true; }));

    // No drain will ever free a slot, so defer must return rather than wait, and the task it
    // carries never runs.
    auto producer = std::async (std::launch::async, [&] { loop.defer ([&ran] { ran = true; }); });
    EXPECT_EQ (producer.wait_for (5s), std::future_status::ready) << "a loop that has ended never drains";
    EXPECT_FALSE (ran);
}

TEST (EventLoopRingTest, TasksLeftWhenTheLoopIsDestroyedAreDestroyedWithoutRunning)
{
    std::atomic<int> destroyed { 0 };
    std::atomic<bool> ran { false };

    for (auto queue : { Queue::lockedList, Queue::lockFreeRing })
    {
        {
            // run() is never called, so every deferred task is still queued when the loop is
            // destroyed at the closing brace.
            net::EventLoop loop { makeQueue (queue) };

            for (int i = 0; i < 10; ++i)
                loop.defer ([&ran, guard = std::shared_ptr<void> (nullptr, [&] (void*) { ++destroyed; })] { ran = true; });
        }

        EXPECT_FALSE (ran);
    }

    // Ten tasks for each of the two queues.
    EXPECT_EQ (destroyed, 20);
}

} // namespace
