/*
 * Tests TaskQueue, a fixed-capacity ring of MoveOnlyFunction tasks. tryPush fails when the ring is
 * full and leaves the task with the caller. push blocks until a slot frees. tryPop fails on an
 * empty ring. The tests cover FIFO order across wrap-around, destruction of unrun tasks, a blocked
 * push being released by pops, and many producers and consumers running every task exactly once.
 */
#include "threading/TaskQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

TEST (TaskQueueTest, HoldsItsCapacityRefusesOneMoreAndTakesItAfterAPop)
{
    TaskQueue queue (100);
    int ran = 0;

    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (queue.tryPush ([&ran] { ++ran; })) << i;

    TaskQueue::Task refused = [&ran] { ran += 1000; };
    EXPECT_FALSE (queue.tryPush (std::move (refused)));
    // Because a refused tryPush does not take the task, retrying with std::move, as the producers
    // below do, cannot lose it.
    EXPECT_TRUE (static_cast<bool> (refused)) << "a refused task stays with the caller";

    TaskQueue::Task popped;
    ASSERT_TRUE (queue.tryPop (popped));
    popped();
    EXPECT_TRUE (queue.tryPush (std::move (refused)));

    while (queue.tryPop (popped))
        popped();

    // All 100 first tasks plus the once-refused one, which adds 1000.
    EXPECT_EQ (ran, 100 + 1000);
}

TEST (TaskQueueTest, PopsInTicketOrderAcrossManyLaps)
{
    // Odd sizes, so that tickets wrap at every offset of the ring.
    for (std::size_t capacity : { 1u, 7u, 100u })
    {
        SCOPED_TRACE (capacity);
        TaskQueue queue (capacity);
        std::vector<int> order;
        int next = 0;

        for (int round = 0; round < 500; ++round)
        {
            // Bursts range over 1..capacity; with capacity 7, rounds 0, 1 and 2 give 1, 7 and 6
            // tasks. The ring's start therefore lands at changing offsets, and with capacity 1
            // every burst is one task.
            const auto burst = static_cast<int> ((round * 13) % capacity) + 1;

            for (int i = 0; i < burst; ++i)
                ASSERT_TRUE (queue.tryPush ([&order, value = next++] { order.push_back (value); }));

            TaskQueue::Task task;

            for (int i = 0; i < burst; ++i)
            {
                ASSERT_TRUE (queue.tryPop (task));
                task();
            }

            EXPECT_FALSE (queue.tryPop (task)) << "an empty ring pops nothing";
        }

        ASSERT_EQ (order.size(), static_cast<std::size_t> (next));

        // Every value pushed ran once, in push order.
        for (int i = 0; i < next; ++i)
            ASSERT_EQ (order[static_cast<std::size_t> (i)], i);
    }
}

TEST (TaskQueueTest, DestroyingTheRingDestroysItsTasksWithoutRunningThem)
{
    std::atomic<int> destroyed { 0 };
    bool ran = false;

    {
        TaskQueue queue (10);

        // Pops first, so that the tasks left sit across the end of the slot array.
        for (int i = 0; i < 7; ++i)
            queue.tryPush ([] {});

        TaskQueue::Task task;

        for (int i = 0; i < 7; ++i)
            queue.tryPop (task);

        // A null shared_ptr with a deleter still calls the deleter when its last owner goes, so
        // each task's destruction adds exactly one.
        for (int i = 0; i < 8; ++i)
            queue.tryPush ([&ran, guard = std::shared_ptr<void> (nullptr, [&] (void*) { ++destroyed; })] { ran = true; });

        EXPECT_EQ (destroyed, 0);
    }

    // All 8 unrun tasks were destroyed once each; the 7 earlier ones captured nothing.
    EXPECT_EQ (destroyed, 8);
    EXPECT_FALSE (ran);
}

TEST (TaskQueueTest, ABlockingPushWaitsForRoomAndLosesNothing)
{
    TaskQueue queue (4);
    std::vector<int> order;

    for (int i = 0; i < 4; ++i)
        queue.push ([&order, i] { order.push_back (i); });

    // Pushes four more into a full ring of four, so the first of them must block.
    auto pusher = std::async (std::launch::async, [&]
    {
        for (int i = 4; i < 8; ++i)
            queue.push ([&order, i] { order.push_back (i); });
    });

    EXPECT_EQ (pusher.wait_for (100ms), std::future_status::timeout) << "the ring is full";

    TaskQueue::Task task;

    // Tasks run on this thread only, so order needs no lock.
    while (order.size() < 8)
        if (queue.tryPop (task))
            task();

    EXPECT_EQ (pusher.wait_for (5s), std::future_status::ready);
    // The blocked pushes landed after the first four and in their own order.
    EXPECT_EQ (order, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

TEST (TaskQueueTest, ManyProducersAndConsumersRunEveryTaskExactlyOnce)
{
    // Run under the thread sanitizer as well: the slot's turn must publish each task.
    constexpr int producers = 4;
    constexpr int consumers = 4;
    constexpr int tasksPerProducer = 20000;

    TaskQueue queue (100);
    // 4 producers × 20000 gives 80000 counters, one per task; any lost or repeated task leaves a
    // counter other than 1.
    std::vector<std::atomic<int>> runs (producers * tasksPerProducer);
    std::atomic<int> consumed { 0 };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            for (int i = 0; i < tasksPerProducer; ++i)
            {
                TaskQueue::Task task = [&runs, index = p * tasksPerProducer + i] { ++runs[static_cast<std::size_t> (index)]; };

                // Half the producers block, half retry, so both pushes meet on the same slots.
                if (p % 2 == 0)
                    queue.push (std::move (task));
                else
                    while (! queue.tryPush (std::move (task)))
                        std::this_thread::yield();
            }
        });

    for (int c = 0; c < consumers; ++c)
        threads.emplace_back ([&]
        {
            TaskQueue::Task task;

            // Consumers stop only once all 80000 tasks have run, so none exits while tasks remain.
            while (consumed.load() < producers * tasksPerProducer)
            {
                if (queue.tryPop (task))
                {
                    task();
                    ++consumed;
                }
                else
                {
                    std::this_thread::yield();
                }
            }
        });

    for (auto& thread : threads)
        thread.join();

    for (std::size_t i = 0; i < runs.size(); ++i)
        ASSERT_EQ (runs[i].load(), 1) << "task " << i;

    TaskQueue::Task task;
    // Nothing is left over after every task ran.
    EXPECT_FALSE (queue.tryPop (task));
}

} // namespace
