#include "worker/BlockWatchdog.h"

#include <gtest/gtest.h>

#include <future>

/*  The watchdog of the worker's audio blocks: silent while blocks come back, one call once a
    block stays in the plug-in beyond the limit.
*/
namespace
{

using namespace std::chrono_literals;

TEST (BlockWatchdogTest, BlocksThatReturnInTimeAreNeverReported)
{
    std::atomic<int> calls { 0 };

    {
        BlockWatchdog watchdog (2s, [&calls] { ++calls; });

        for (int block = 0; block < 20; ++block)
        {
            watchdog.blockStarted();
            std::this_thread::sleep_for (5ms);
            watchdog.blockEnded();
        }

        // Between blocks nothing is in the plug-in, however often the watchdog looks.
        std::this_thread::sleep_for (300ms);
    }

    EXPECT_EQ (calls, 0);
}

TEST (BlockWatchdogTest, ABlockStuckBeyondTheLimitIsReportedOnce)
{
    std::atomic<int> calls { 0 };
    std::promise<void> reported;

    BlockWatchdog watchdog (200ms, [&]
    {
        if (++calls == 1)
            reported.set_value();
    });

    const auto started = std::chrono::steady_clock::now();
    watchdog.blockStarted();

    ASSERT_EQ (reported.get_future().wait_for (10s), std::future_status::ready);
    EXPECT_GE (std::chrono::steady_clock::now() - started, 200ms);

    // It watches no more: the stuck block is not reported again.
    std::this_thread::sleep_for (500ms);
    EXPECT_EQ (calls, 1);
}

} // namespace
