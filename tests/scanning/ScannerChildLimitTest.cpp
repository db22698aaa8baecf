#include "scanning/ScannerChildLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using namespace std::chrono_literals;

/** Waits until the condition holds; false when it still does not after a generous time. */
template <typename Condition>
bool waitFor (Condition&& condition, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (2ms);
    }

    return true;
}

TEST (ScannerChildLimit, WaitersAreServedInTheOrderTheyCameAndOneThatStopsGivesUpItsTurn)
{
    ScannerChildLimit limit (2);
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
            served.push_back (place.isHeld() ? i : -1 - i);
            places[(size_t) i] = std::move (place);
        });

        ASSERT_TRUE (waitFor ([&] { return limit.getNumWaiting() == i + 1; }));
    }

    const auto servedSoFar = [&]
    {
        const std::lock_guard lock (servedMutex);
        return served;
    };

    first = {};
    ASSERT_TRUE (waitFor ([&] { return servedSoFar().size() == 1; }));
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0 }));

    stopSecondWaiter = true;
    ASSERT_TRUE (waitFor ([&] { return servedSoFar().size() == 2; }));
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0, -2 }));
    EXPECT_EQ (limit.getPlacesInUse(), 2);

    second = {};
    ASSERT_TRUE (waitFor ([&] { return servedSoFar().size() == 3; }));

    // A place moved away is given back once, by its last holder.
    auto moved = std::move (places[0]);
    places[0] = {};
    EXPECT_EQ (limit.getPlacesInUse(), 2);
    moved = {};
    ASSERT_TRUE (waitFor ([&] { return servedSoFar().size() == 4; }));
    EXPECT_EQ (servedSoFar(), (std::vector<int> { 0, -2, 2, 3 }));

    for (auto& waiter : waiters)
        waiter.join();

    places.clear();
    EXPECT_EQ (limit.getPlacesInUse(), 0);
    EXPECT_EQ (limit.getNumWaiting(), 0);
}

} // namespace
