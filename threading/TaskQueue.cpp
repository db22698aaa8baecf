/*
 * Carries out the ticketed ring. push and tryPush claim a head ticket and need the slot's even
 * turn. fill builds the task in place and makes the turn odd. tryPop claims a tail ticket on an
 * odd turn, moves the task out and moves the turn on to the next lap. The slot's turn is the only
 * hand-off between a producer and a consumer.
 */
#include "threading/TaskQueue.h"

#include <cassert>
#include <thread>

TaskQueue::TaskQueue (std::size_t capacityToUse)
    : capacity (capacityToUse),
      slots (std::make_unique<Slot[]> (capacityToUse + 1))
{
    assert (capacity >= 1);
}

TaskQueue::~TaskQueue()
{
    // An odd turn means the slot still holds a constructed task that no pop took.
    for (std::size_t i = 0; i < capacity; ++i)
        if ((slots[i].turn.load (std::memory_order_acquire) & 1) != 0)
            slots[i].task().~Task();
}

void TaskQueue::fill (Slot& slot, std::uint64_t ticket, Task&& task) noexcept
{
    new (slot.storage) Task (std::move (task));
    // For example, with capacity 4, ticket 6 is slot 2 in lap 1 and stores turn 3, which the
    // consumer holding tail ticket 6 waits for.
    slot.turn.store (2 * lapOf (ticket) + 1, std::memory_order_release);
}

void TaskQueue::push (Task&& task)
{
    const auto ticket = head.fetch_add (1, std::memory_order_acq_rel);
    auto& slot = slotOf (ticket);

    // The ticket is ours, so the slot will come free; yield rather than starve the consumer
    // of the processor it needs to free it.
    while (slot.turn.load (std::memory_order_acquire) != 2 * lapOf (ticket))
        std::this_thread::yield();

    fill (slot, ticket, std::move (task));
}

bool TaskQueue::tryPush (Task&& task)
{
    auto ticket = head.load (std::memory_order_acquire);

    for (;;)
    {
        auto& slot = slotOf (ticket);

        if (slot.turn.load (std::memory_order_acquire) == 2 * lapOf (ticket))
        {
            if (head.compare_exchange_strong (ticket, ticket + 1, std::memory_order_acq_rel))
            {
                fill (slot, ticket, std::move (task));
                return true;
            }
            // The exchange failed and left the current head in ticket: try that one.
        }
        else
        {
            const auto previous = ticket;
            ticket = head.load (std::memory_order_acquire);

            // An unchanged head while the slot is still busy means the ring is full for this
            // ticket. A moved head means another producer took it, so the loop retries with the
            // new one.
            if (ticket == previous)
                return false;
        }
    }
}

bool TaskQueue::tryPop (Task& task)
{
    auto ticket = tail.load (std::memory_order_acquire);

    for (;;)
    {
        auto& slot = slotOf (ticket);

        if (slot.turn.load (std::memory_order_acquire) == 2 * lapOf (ticket) + 1)
        {
            if (tail.compare_exchange_strong (ticket, ticket + 1, std::memory_order_acq_rel))
            {
                task = std::move (slot.task());
                slot.task().~Task();
                // This is 2 x (lap + 1), the even turn that the producer of ticket + capacity
                // waits for.
                slot.turn.store (2 * lapOf (ticket) + 2, std::memory_order_release);
                return true;
            }
        }
        else
        {
            const auto previous = ticket;
            ticket = tail.load (std::memory_order_acquire);

            if (ticket == previous)
                return false;
        }
    }
}
