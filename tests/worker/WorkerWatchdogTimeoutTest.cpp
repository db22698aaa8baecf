/*
 * Checks how workerWatchdogTimeout turns an optional text value into a wait. Only a plain decimal
 * count from 1 to 10000 milliseconds is used. Anything else, including no value at all, gives ten
 * seconds.
 */
#include "worker/WorkerWatchdogTimeout.h"

#include <gtest/gtest.h>

/*  The worker's no-page watchdog stays at 10 s unless a test asks for a shorter one. */
namespace
{

using namespace std::chrono_literals;

TEST (WorkerWatchdogTimeoutTest, OnlyAWholeNumberOfMillisecondsUpToTenSecondsShortensTheWait)
{
    struct Case
    {
        const char* name;
        const char* value;
        std::chrono::milliseconds expected;
    };

    // Each row pairs a value with the wait expected for it. The null value is the case where
    // nothing is set, and 10000 and 10001 mark the upper edge.
    const Case cases[] {
        { "not set", nullptr, 10s },
        { "a shorter time", "2000", 2s },
        { "one millisecond", "1", 1ms },
        { "exactly ten seconds", "10000", 10s },
        { "a longer time", "10001", 10s },
        { "zero", "0", 10s },
        { "a negative time", "-5", 10s },
        { "empty", "", 10s },
        { "not a number", "soon", 10s },
        { "a number with a unit", "2000ms", 10s },
        { "a number with a leading blank", " 2000", 10s },
        { "a number too large for any integer", "99999999999999999999999", 10s },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // SCOPED_TRACE adds the row's name to any failure, so one loop can report each case apart.
        EXPECT_EQ (workerWatchdogTimeout (c.value), c.expected);
    }
}

} // namespace
