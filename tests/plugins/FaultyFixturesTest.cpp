#include "plugins/InProcessHost.h"
#include "support/Fixtures.h"

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace fixtures
{
namespace
{

// Each scan below runs in a child process of its own (a death test), never in the test's
// process: the child re-runs this test binary, so no thread of the parent is forked.
class FaultyFixturesTest : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }

    /** Scans the file as a scanner child does, then exits with status 0. */
    [[noreturn]] static void scanAndExit (const std::filesystem::path& file, const char* formatName)
    {
        InProcessHost host;
        host.describe (file, formatName);
        std::_Exit (0);
    }

    /** As scanAndExit, but a scan still running after this many seconds ends by SIGALRM. */
    [[noreturn]] static void scanWithAlarmAndExit (const std::filesystem::path& file, const char* formatName,
                                                   unsigned limitSeconds)
    {
        alarm (limitSeconds);
        scanAndExit (file, formatName);
    }

    // A hanging fixture never finishes, so any limit shows it; a well-behaved one may take a
    // while to load on a loaded machine, so the limit that shows it finishing is generous.
    static constexpr unsigned hangLimitSeconds = 2;
    static constexpr unsigned finishLimitSeconds = 60;
};

/** A SIGSEGV, or a sanitizer's report of one, after which the address sanitizer exits with
    status 1 and the thread sanitizer with 66. */
bool diedOfSegmentationFault (int status)
{
    return (WIFSIGNALED (status) && WTERMSIG (status) == SIGSEGV)
        || (WIFEXITED (status) && (WEXITSTATUS (status) == 1 || WEXITSTATUS (status) == 66));
}

TEST_F (FaultyFixturesTest, CrashingFixturesCrashTheProcessThatScansThem)
{
    EXPECT_EXIT (scanAndExit (gainCrashVst3(), "VST3"), diedOfSegmentationFault, "");
    EXPECT_EXIT (scanAndExit (crashVst2(), "VST"), diedOfSegmentationFault, "");
}

TEST_F (FaultyFixturesTest, HangingFixturesNeverFinishTheirScan)
{
    EXPECT_EXIT (scanWithAlarmAndExit (gainHangVst3(), "VST3", hangLimitSeconds), ::testing::KilledBySignal (SIGALRM), "");
    EXPECT_EXIT (scanWithAlarmAndExit (hangVst2(), "VST", hangLimitSeconds), ::testing::KilledBySignal (SIGALRM), "");
}

TEST_F (FaultyFixturesTest, WellBehavedFixturesFinishTheSameScan)
{
    for (const auto& [file, format] : { std::pair { gainVst3(), "VST3" },
                                        std::pair { gainLatencyVst3(), "VST3" },
                                        std::pair { shellPairVst2(), "VST" },
                                        std::pair { noEntryVst2(), "VST" },
                                        std::pair { notALibraryVst2(), "VST" } })
    {
        SCOPED_TRACE (file);
        EXPECT_EXIT (scanWithAlarmAndExit (file, format, finishLimitSeconds), ::testing::ExitedWithCode (0), "");
    }
}

} // namespace
} // namespace fixtures
