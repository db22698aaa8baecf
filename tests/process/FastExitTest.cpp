/*
 * Death tests check that installCrashExitHandlers turns fatal signals into exit status 1, and that
 * fastExit ends the whole process with status 0 from any thread, skipping destructors and atexit
 * handlers. Each EXPECT_EXIT block runs in a process of its own.
 */
#include "process/FastExit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
// The death tests start a fresh copy of this test program, since other tests here run threads.
class FastExitTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};

TEST_F (FastExitTest, AFatalSignalEndsTheProcessWithStatusOne)
{
    for (int signalNumber : { SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE })
    {
        SCOPED_TRACE (signalNumber);
        EXPECT_EXIT ({
            installCrashExitHandlers();
            std::raise (signalNumber);
        }, ::testing::ExitedWithCode (1), "");
    }
}

TEST_F (FastExitTest, EndsWithStatusZeroWithoutDestructorsOrExitHandlers)
{
    EXPECT_EXIT ({
        struct Noisy
        {
            ~Noisy() { std::fputs ("destructor ran\n", stderr); }
        } noisy;

        std::atexit ([] { std::fputs ("exit handler ran\n", stderr); });
        fastExit();
    }, ::testing::ExitedWithCode (0), ::testing::Not (::testing::HasSubstr ("ran")));
}

TEST_F (FastExitTest, EndsTheWholeProcessFromAnyThread)
{
    EXPECT_EXIT ({
        std::thread ([] { fastExit(); }).join();
        std::fputs ("main thread went on\n", stderr);
        std::exit (3);
    }, ::testing::ExitedWithCode (0), ::testing::Not (::testing::HasSubstr ("went on")));
}
} // namespace
