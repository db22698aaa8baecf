#pragma once

#include "threading/MoveOnlyFunction.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

/** A bounded, lock-free ring of move-only tasks for any number of producers and consumers.

    Each push takes a ticket from head, each pop one from tail; ticket i uses slot
    i mod capacity in lap i / capacity. A slot's turn is 2 x lap while it waits for the push
    of that lap and 2 x lap + 1 while it holds that push's task, so producers and consumers
    meet only on the slot itself. Slots and the two counters sit on cache lines of their own.

    A ConnectionWorker keeps one as its task queue (it drops a task when full); the worker's
    server loop defers through one (see LockFreeDeferQueue).
*/
class TaskQueue
{
public:
    using Task = net::MoveOnlyFunction<void()>;

    /** Allocates the slots; capacity must be at least 1. Nothing allocates after this. */
    explicit TaskQueue (std::size_t capacity);

    /** Destroys the tasks still held, without running them. */
    ~TaskQueue();

    TaskQueue (const TaskQueue&) = delete;
    TaskQueue& operator= (const TaskQueue&) = delete;

    /** Always succeeds: when the ring is full, waits until a consumer has emptied the slot
        of this push's ticket. Never call it where the only consumer may be waiting on the
        caller (for example on the consumer's own thread, or while holding a lock that the
        consumer needs).
    */
    void push (Task&& task);

    /** Takes the task over and returns true, or returns false when the ring is full; the
        task then stays with the caller, untouched.
    */
    bool tryPush (Task&& task);

    /** Moves the oldest task into the argument; false when the ring is empty. */
    bool tryPop (Task& task);

    std::size_t getCapacity() const noexcept { return capacity; }

private:
    static constexpr std::size_t cacheLine = 64;

    struct alignas (cacheLine) Slot
    {
        std::atomic<std::uint64_t> turn { 0 };
        alignas (Task) std::byte storage[sizeof (Task)];

        Task& task() noexcept { return *std::launder (reinterpret_cast<Task*> (storage)); }
    };

    static_assert (sizeof (Slot) == cacheLine, "a slot holds its turn and one task on one cache line");
    static_assert (std::is_nothrow_move_constructible_v<Task> && std::is_nothrow_destructible_v<Task>,
                   "the ring has no path for a task that throws while it moves or dies");

    std::uint64_t lapOf (std::uint64_t ticket) const noexcept { return ticket / capacity; }
    Slot& slotOf (std::uint64_t ticket) noexcept { return slots[ticket % capacity]; }

    void fill (Slot& slot, std::uint64_t ticket, Task&& task) noexcept;

    const std::size_t capacity;

    // One slot more than the capacity: it is never used and keeps the last slot's line apart
    // from whatever memory follows the array.
    const std::unique_ptr<Slot[]> slots;

    alignas (cacheLine) std::atomic<std::uint64_t> head { 0 };
    alignas (cacheLine) std::atomic<std::uint64_t> tail { 0 };
    std::byte tailLinePadding[cacheLine - sizeof (std::atomic<std::uint64_t>)] {};
};
