/*
 * Tests platform::isSystemTrayAvailable and platform::SystemTrayWatcher on a private desktop
 * started with or without a tray host, and on a display name the test points DISPLAY at. A tray
 * appears or vanishes some time after the desktop is told to change it. So each test first polls
 * with becomes() until the global check agrees, and only then calls lookAgain(), which cannot run
 * ahead of the panel. The watcher reports what changed since its previous look: none, appeared,
 * gone, or replaced when the tray went and came back between two looks. Tests that change DISPLAY
 * put back its earlier value afterwards.
 */
#include "platform/SystemTray.h"

#include "support/Polling.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace
{

// Checks every 50 ms, for at most 30 s, whether the tray check equals the wanted value, and
// returns pollUntil's verdict.
bool becomes (bool available)
{
    // Generous: the panel takes the tray a moment after its window shows, later under load.
    return support::pollUntil ([available] { return platform::isSystemTrayAvailable() == available; },
                               std::chrono::seconds (30), std::chrono::milliseconds (50));
}

bool becomesAvailable()
{
    return becomes (true);
}

TEST (SystemTray, IsFoundOnlyWhereATrayHostRuns)
{
    {
        // The tray-less desktop lives only in this inner block, so it is destroyed before the
        // second desktop is made.
        PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::no);
        ASSERT_EQ (desktop.failure(), "");
        EXPECT_FALSE (platform::isSystemTrayAvailable());
    }

    // The skip comes after the tray-less half, so a machine without the tray host still checks
    // that no tray is reported.
    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::yes);
    ASSERT_EQ (desktop.failure(), "");
    EXPECT_TRUE (becomesAvailable());
}

TEST (SystemTray, IsNotThereWithoutADisplay)
{
    const std::string previous = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    // The test assumes no X server answers on display 9999, so the check has to report "no tray"
    // rather than fail.
    setenv ("DISPLAY", ":9999", 1);
    EXPECT_FALSE (platform::isSystemTrayAvailable());

    // previous is empty both when DISPLAY was unset and when it was set to an empty string; both
    // cases end with it unset. EXPECT rather than ASSERT above lets this restore always run.
    if (previous.empty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", previous.c_str(), 1);
}

/** Each change a panel makes to the tray, as one watcher sees it between two looks. */
TEST (SystemTray, TheWatcherSeesThePanelComeGoAndBeReplaced)
{
    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    using Change = platform::SystemTrayWatcher::Change;
    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::no);
    ASSERT_EQ (desktop.failure(), "");

    platform::SystemTrayWatcher watcher;
    EXPECT_FALSE (watcher.isTrayPresent());
    // A first look with no tray gives none, not gone, so the watcher compares against what it saw
    // when it was constructed.
    EXPECT_EQ (watcher.lookAgain(), Change::none);

    ASSERT_TRUE (desktop.startSystemTray()) << desktop.failure();
    ASSERT_TRUE (becomesAvailable());
    EXPECT_EQ (watcher.lookAgain(), Change::appeared);
    EXPECT_TRUE (watcher.isTrayPresent());
    // A second look with nothing changed gives none, so each change is reported once.
    EXPECT_EQ (watcher.lookAgain(), Change::none);

    desktop.killSystemTray();
    ASSERT_TRUE (becomes (false));
    EXPECT_EQ (watcher.lookAgain(), Change::gone);
    EXPECT_FALSE (watcher.isTrayPresent());

    ASSERT_TRUE (desktop.startSystemTray()) << desktop.failure();
    ASSERT_TRUE (becomesAvailable());
    EXPECT_EQ (watcher.lookAgain(), Change::appeared);

    // Gone and back between two looks, often under the same window id.
    desktop.killSystemTray();
    ASSERT_TRUE (becomes (false));
    ASSERT_TRUE (desktop.startSystemTray()) << desktop.failure();
    ASSERT_TRUE (becomesAvailable());
    EXPECT_EQ (watcher.lookAgain(), Change::replaced);
    EXPECT_TRUE (watcher.isTrayPresent());
}

TEST (SystemTray, TheWatcherSeesNoTrayWithoutADisplay)
{
    const std::string previous = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    setenv ("DISPLAY", ":9999", 1);

    platform::SystemTrayWatcher watcher;
    EXPECT_FALSE (watcher.isTrayPresent());
    // Without a display the watcher still constructs, reports no tray and reports no change.
    EXPECT_EQ (watcher.lookAgain(), platform::SystemTrayWatcher::Change::none);

    if (previous.empty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", previous.c_str(), 1);
}

} // namespace
