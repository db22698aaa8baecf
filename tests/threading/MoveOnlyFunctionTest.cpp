/*
 * Tests net::MoveOnlyFunction. Small captures must be stored inline with no heap allocation.
 * Moving a task must leave the source empty. Captured state must be released exactly once.
 * AllocationCounter, from the included header, counts allocations made while an instance is alive,
 * and each test builds one only after its own setup.
 */
#include "threading/MoveOnlyFunction.h"

// Replaces operator new for this whole executable: included in this one file only.
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace
{

using Task = net::MoveOnlyFunction<void()>;

// Proves the counter works, so the zero counts below mean no allocation rather than a counter that
// sees nothing.
TEST (MoveOnlyFunctionTest, CounterSeesAllocations)
{
    AllocationCounter counter;
    auto probe = std::make_unique<int> (1);
    EXPECT_EQ (counter.getCount(), 1);
}

TEST (MoveOnlyFunctionTest, TasksOfAFewPointersOrAStringAndAHandleLiveWithoutTheHeap)
{
    int runs = 0;
    const auto total = std::make_shared<int> (0);
    // Made before the counter: moving a 100-character string hands over its buffer, so only a Task
    // that allocated would raise the count.
    std::string text (100, 'x'); // on the heap already: the task only moves it

    AllocationCounter counter;
    {
        Task pointers = [&runs, self = &runs, other = &runs] { runs += (self == other) ? 1 : 0; };
        Task stringAndHandle = [copy = std::move (text), handle = total] { *handle += int (copy.size()); };

        // Moved as a task ring moves them: into a slot, out again, and run.
        Task slot = std::move (stringAndHandle);
        Task running;
        running = std::move (slot);
        running();
        pointers();
        // A moved-from task converts to false.
        EXPECT_FALSE (slot);
    }

    EXPECT_EQ (counter.getCount(), 0);
    EXPECT_EQ (runs, 1);
    EXPECT_EQ (*total, 100);
    EXPECT_EQ (total.use_count(), 1) << "the destroyed task released what it held";
}

TEST (MoveOnlyFunctionTest, LargerAndMoveOnlyCallablesRunAndAreReleasedOnce)
{
    const auto shared = std::make_shared<int> (3);
    std::array<char, 200> large {};
    large[199] = 4;
    int sum = 0;

    {
        // large is 200 bytes, more than the 56-byte Task, so this task may use the heap; the test
        // checks only that it runs and frees its state. The expected sum is 4 + 3 + 5 = 12.
        Task big = [large, handle = shared, &sum] { sum += large[199] + *handle; };
        Task owning = [owned = std::make_unique<int> (5), &sum] { sum += *owned; };
        EXPECT_EQ (shared.use_count(), 2);

        Task moved = std::move (big);
        Task alsoMoved;
        alsoMoved = std::move (owning);
        moved();
        alsoMoved();
        EXPECT_FALSE (big);
        EXPECT_FALSE (owning);
        // A moved task holds a single copy of the shared_ptr.
        EXPECT_EQ (shared.use_count(), 2) << "moving keeps one copy";
    }

    EXPECT_EQ (sum, 12);
    EXPECT_EQ (shared.use_count(), 1);
}

static_assert (sizeof (Task) == 56, "a task and a ring slot's counter fill one cache line");
// The string-plus-shared_ptr shape used above must be inline at compile time as well.
static_assert (Task::fitsInline<decltype ([s = std::string(), h = std::shared_ptr<int>()] {})>);

} // namespace
