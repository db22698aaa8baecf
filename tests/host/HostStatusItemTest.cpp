/*
 * Drives the real host on a private desktop that has both an X11 tray and a stub status-notifier
 * watcher on the session bus, and checks the status item the host registers: its id, title,
 * tooltip, icon pixmap and four menu entries. The watcher is held in an optional so the test can
 * remove it and make it again, as a panel that goes and comes back; meanwhile the host is expected
 * to dock a tray icon and then drop it. Last, each menu entry is clicked through the watcher and
 * its effect looked for in the settings file, in window titles and in the host's exit status.
 */
#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/PrivateDesktop.h"
#include "support/StatusNotifierWatcherStub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;
using support::StatusNotifierWatcherStub;

// Most checks ask the display through a process of their own.
bool waitUntil (const std::function<bool()>& done)
{
    // Polls every 50 ms for up to 20 s.
    return support::pollUntil (done, 20s, 50ms);
}

std::string readFile (const std::filesystem::path& path)
{
    // A missing file reads as empty text, so the trust-store check before the first click holds
    // whether or not the host has written its settings yet.
    std::ifstream file (path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/** The real host on a desktop with both an X11 tray and, while the test wants one, a
    status-notifier watcher of the test's own on the session bus. */
TEST (HostStatusItem, RegistersWithTheWatcherRunsEachMenuItemAndFollowsAPanelRestart)
{
    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::yes);
    ASSERT_EQ (desktop.failure(), "");

    std::optional<StatusNotifierWatcherStub> watcher;
    // Kept in an optional so that reset and emplace later stop and restart the watcher in the same
    // variable.
    watcher.emplace();
    ASSERT_EQ (watcher->failure(), "");

    support::HostProcess host;
    auto registrations = watcher->waitForRegistrations (1, 30s);
    ASSERT_EQ (registrations.size(), 1u) << host.getOutput();
    auto item = registrations.front();

    EXPECT_EQ (watcher->stringProperty (item, "Id"), "Quorvel Derido");
    EXPECT_EQ (watcher->stringProperty (item, "Title"), "Quorvel Derido");
    EXPECT_EQ (watcher->toolTipTitle (item), "Quorvel Derido");

    // The tray's own icon: 32 by 32, its corner the opaque dark background 0xff2d2d30.
    const auto pixmaps = watcher->iconPixmaps (item);
    ASSERT_EQ (pixmaps.size(), 1u);
    EXPECT_EQ (pixmaps[0].width, 32);
    EXPECT_EQ (pixmaps[0].height, 32);
    // Four bytes per pixel; the first four bytes are the top-left pixel compared next.
    ASSERT_EQ (pixmaps[0].bytes.size(), 32u * 32u * 4u);
    EXPECT_EQ (std::vector<std::uint8_t> (pixmaps[0].bytes.begin(), pixmaps[0].bytes.begin() + 4),
               (std::vector<std::uint8_t> { 0xff, 0x2d, 0x2d, 0x30 }));

    EXPECT_EQ (watcher->menuEntries (item), (std::vector<StatusNotifierWatcherStub::MenuEntry> {
                                                 { 1, "Check for updates..." },
                                                 { 2, "Clear trust store" },
                                                 { 3, "Edit plugin search paths" },
                                                 { 4, "Quit" } }));
    // Entry 4 is Quit; its shortcut is checked in the watcher's format.
    EXPECT_EQ (watcher->menuShortcut (item, 4), "Control+q");

    // With the item shown, the tray holds no second icon and nothing is warned. (Checked before
    // any window opens: the window manager's frames hold windows too.)
    std::this_thread::sleep_for (500ms);
    // The half-second wait first lets a tray icon that docks late show up before its absence is
    // checked.
    EXPECT_FALSE (PrivateDesktop::hasEmbeddedWindow (host.getPid()));
    EXPECT_EQ (host.getOutput().find ("WARNING: "), std::string::npos) << host.getOutput();

    {
        SCOPED_TRACE ("the panel goes: the tray icon takes over");
        // Destroying the stub takes the watcher off the bus, which the host must notice while it
        // keeps running.
        watcher.reset();
        EXPECT_TRUE (waitUntil ([&] { return PrivateDesktop::hasEmbeddedWindow (host.getPid()); })) << host.getOutput();
    }

    {
        SCOPED_TRACE ("the panel comes back: the item registers again and the tray icon goes");
        watcher.emplace();
        ASSERT_EQ (watcher->failure(), "");
        // Only the new watcher's registrations count, and the item is taken afresh from them.
        registrations = watcher->waitForRegistrations (1, 30s);
        ASSERT_EQ (registrations.size(), 1u) << host.getOutput();
        item = registrations.front();
        EXPECT_EQ (watcher->menuEntries (item).size(), 4u);
        EXPECT_TRUE (waitUntil ([&] { return ! PrivateDesktop::hasEmbeddedWindow (host.getPid()); }));
    }

    {
        SCOPED_TRACE ("each item runs its own action");
        const auto settingsFile = host.getConfigFolder() / "Quorvel Derido" / "Quorvel Derido.settings";
        // Before entry 2 is clicked, the settings file holds no trust-store key; the clear writes
        // one, which shows that the action ran.
        EXPECT_EQ (readFile (settingsFile).find ("\"trustStore\""), std::string::npos);

        EXPECT_EQ (watcher->clickMenuEntry (item, 2), "");
        EXPECT_TRUE (waitUntil ([&] { return readFile (settingsFile).find ("\"trustStore\"") != std::string::npos; }))
            << readFile (settingsFile);

        EXPECT_EQ (watcher->clickMenuEntry (item, 3), "");
        // Exactly one window is required, so an extra window would fail the check too.
        EXPECT_TRUE (waitUntil ([] { return PrivateDesktop::windowsTitled ("Edit Plugin Search Paths").size() == 1; }));

        EXPECT_EQ (watcher->clickMenuEntry (item, 1), "");
        EXPECT_TRUE (waitUntil ([] { return PrivateDesktop::windowsTitled ("Check for updates").size() == 1; }));

        // After another half second each window is still single, so no click opened its window
        // twice.
        std::this_thread::sleep_for (500ms);
        EXPECT_EQ (PrivateDesktop::windowsTitled ("Edit Plugin Search Paths").size(), 1u);
        EXPECT_EQ (PrivateDesktop::windowsTitled ("Check for updates").size(), 1u);
    }

    // Quit goes through its menu entry, and the host must then exit with status 0.
    EXPECT_EQ (watcher->clickMenuEntry (item, 4), "");
    EXPECT_EQ (host.waitForExit (20s), 0) << host.getOutput();
}

} // namespace
