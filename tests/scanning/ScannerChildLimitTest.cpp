/*
 * Checks that a limit of two places serves blocked callers in arrival order. It also checks that a
 * waiter whose stop check turns true leaves without a place, and that a place moved between
 * holders is given back only once.
 */
#include "scanning/ScannerChildLimit.h"

#include "support/Polling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;
using support::pollUntil;

TEST (ScannerChildLimit, WaitersAreServedInTheOrderTheyCameAndOneThatStopsGivesUpItsTurn)
{
    ScannerChildLimit limit (2);
    // The callback is the waiter's stop check; one that always returns false never gives up.
    auto first = limit.take ([] { return false; });
    auto second = limit.take ([] { return false; });
    ASSERT_TRUE (first.isHeld() && second.isHeld());
    EXPECT_EQ (limit.getPlacesInUse(), 2);

    // Four callers queue one after the other; the second of them will give up.
    std::atomic<bool> stopSecondWaiter { false };
    std::mutex servedMutex;
    std::vector<int> served;
    std::vector<ScannerChildLimit::Place> places (4);
    std::vector<std::thread> waiters;

    for (int i = 0; i < 4; ++i)
    {
        waiters.emplace_back ([&, i]
        {
            auto place = limit.take ([&] { return i == 1 && stopSecondWaiter.load(); });
            const std::lock_guard lock (servedMutex);
            // A held place is recorded as i and a given-up wait as -1 - i, so waiter 1 giving up
            // shows as -2.
            served.push_back (place.isHeld() ? i : -1 - i);
            places[(size_t) i] = std::move (place);
        });

        // Each thread must be queued before the next one starts, which fixes the queue order.
        ASSERT_TRUE (pollUntil ([&] { return limit.getNumWaiting() == i + 1; }));
    }

    const auto servedSoFar = [&]
    {
        const std::lock_guard lock (servedMutex);
        return served;
    };

    // Freeing one place lets only the earliest waiter, 0, through.
    first = {};
    ASSERT_TRUE (pollUntil ([&] { return servedSoFar().size() == 1; }));
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0 }));

    stopSecondWaiter = true;
    ASSERT_TRUE (pollUntil ([&] { return servedSoFar().size() == 2; }));
    // The waiter that gave up took no place, so both places are still in use.
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0, -2 }));
    EXPECT_EQ (limit.getPlacesInUse(), 2);

    second = {};
    ASSERT_TRUE (pollUntil ([&] { return servedSoFar().size() == 3; }));

    // A place moved away is given back once, by its last holder.
    auto moved = std::move (places[0]);
    // Clearing the moved-from place gives nothing back; only clearing the new holder frees the
    // place for waiter 3.
    places[0] = {};
    EXPECT_EQ (limit.getPlacesInUse(), 2);
    moved = {};
    ASSERT_TRUE (pollUntil ([&] { return servedSoFar().size() == 4; }));
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0, -2, 2, 3 }));

    for (auto& waiter : waiters)
        waiter.join();

    // Destroying the held places returns every one of them to the limit.
    places.clear();
    EXPECT_EQ (limit.getPlacesInUse(), 0);
    EXPECT_EQ (limit.getNumWaiting(), 0);
}

} // namespace
