#include "host/SystemTrayPresence.h"
#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <thread>

namespace
{

using namespace std::chrono_literals;

/** The ids of the windows that the process put on the display. */
std::vector<std::string> windowsOf (int pid)
{
    std::istringstream ids (PrivateDesktop::run ("xdotool search --pid " + std::to_string (pid) + " 2>/dev/null"));
    std::vector<std::string> windows;

    for (std::string id; ids >> id;)
        windows.push_back (id);

    return windows;
}

bool isInsideAnotherWindow (const std::string& window)
{
    const auto info = PrivateDesktop::run ("xwininfo -children -id " + window + " 2>/dev/null");
    const auto parent = info.find ("Parent window id:");
    return parent != std::string::npos && info.find ("(the root window)", parent) > info.find ('\n', parent);
}

// Each check asks the display through a process of its own.
bool waitUntil (const std::function<bool()>& done)
{
    return support::pollUntil (done, 30s, 50ms);
}

size_t countOf (const std::string& text, const std::string& output)
{
    size_t count = 0;

    for (auto at = output.find (text); at != std::string::npos; at = output.find (text, at + 1))
        ++count;

    return count;
}

/** The process's window docked in another one (the tray's); empty when there is none. */
std::string dockedWindowOf (int pid)
{
    for (const auto& window : windowsOf (pid))
        if (isInsideAnotherWindow (window))
            return window;

    return {};
}

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;
};

/** A shown window of the process on the desktop itself, such as an open menu. */
std::optional<Geometry> topLevelWindowOf (int pid)
{
    std::istringstream ids (PrivateDesktop::run ("xdotool search --onlyvisible --pid " + std::to_string (pid) + " 2>/dev/null"));

    for (std::string id; ids >> id;)
    {
        if (isInsideAnotherWindow (id))
            continue;

        Geometry geometry;
        const auto shell = PrivateDesktop::run ("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");

        if (std::sscanf (shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &geometry.x, &geometry.y,
                         &geometry.width, &geometry.height) == 4)
            return geometry;
    }

    return std::nullopt;
}

TEST (HostOnTheDesktop, WithoutATrayItWarnsAndStillQuitsCleanlyOnEachQuitSignal)
{
    struct Case
    {
        const char* name;
        int signalNumber;
    };

    // Ctrl+C, a service manager's stop, a closed terminal, Ctrl+\.
    const Case cases[] = { { "SIGINT", SIGINT }, { "SIGTERM", SIGTERM }, { "SIGHUP", SIGHUP }, { "SIGQUIT", SIGQUIT } };

    for (const auto& [name, signalNumber] : cases)
    {
        SCOPED_TRACE (name);
        PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::no);
        ASSERT_EQ (desktop.failure(), "");

        support::HostProcess host;
        const auto warning = host.waitForLine ("WARNING: ", 20s);
        ASSERT_TRUE (warning.has_value()) << host.getOutput();
        EXPECT_EQ (warning->rfind ("WARNING: ", 0), 0u) << *warning;

        // The signal goes through the application's own quit: the process returns from main.
        ASSERT_EQ (::kill (host.getPid(), signalNumber), 0);
        EXPECT_EQ (host.waitForExit (20s), 0) << host.getOutput();
    }
}

TEST (HostOnTheDesktop, WithATrayItsIconDocksThereAndNothingIsWarned)
{
    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::yes);
    ASSERT_EQ (desktop.failure(), "");

    support::HostProcess host;
    const auto docked = waitUntil ([&]
    {
        for (const auto& window : windowsOf (host.getPid()))
            if (isInsideAnotherWindow (window))
                return true;

        return false;
    });

    EXPECT_TRUE (docked) << host.getOutput();
    EXPECT_EQ (host.getOutput().find ("WARNING: "), std::string::npos) << host.getOutput();

    ASSERT_EQ (::kill (host.getPid(), SIGTERM), 0);
    EXPECT_EQ (host.waitForExit (20s), 0) << host.getOutput();
}

/** The panel that holds the tray comes late, crashes and comes back: the icon follows it each
    time, and the icon docked last still opens the menu that quits. (The window manager would
    frame an icon window left on the desktop: that too counts as a window inside another.) */
TEST (HostOnTheDesktop, ItsTrayIconFollowsAPanelThatComesLateCrashesAndComesBack)
{
    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::no);
    ASSERT_EQ (desktop.failure(), "");

    support::HostProcess host;
    ASSERT_TRUE (host.waitForLine (SystemTrayPresence::noTrayWarning, 30s).has_value()) << host.getOutput();
    const auto pid = host.getPid();

    const auto says = [&host] (const char* text, size_t times) { return countOf (text, host.getOutput()) == times; };

    {
        SCOPED_TRACE ("the panel comes after the host");
        ASSERT_TRUE (desktop.startSystemTray()) << desktop.failure();
        EXPECT_TRUE (waitUntil ([&] { return says (SystemTrayPresence::dockedText, 1) && PrivateDesktop::hasEmbeddedWindow (pid); }))
            << host.getOutput();
    }

    {
        SCOPED_TRACE ("the panel crashes: the icon goes with it, and is not left on the desktop");
        desktop.killSystemTray();
        EXPECT_TRUE (waitUntil ([&] { return says (SystemTrayPresence::trayGoneWarning, 1); })) << host.getOutput();
        EXPECT_TRUE (waitUntil ([&] { return ! PrivateDesktop::hasEmbeddedWindow (pid) && ! topLevelWindowOf (pid).has_value(); }));
    }

    {
        SCOPED_TRACE ("the panel comes back");
        ASSERT_TRUE (desktop.startSystemTray()) << desktop.failure();
        EXPECT_TRUE (waitUntil ([&] { return says (SystemTrayPresence::dockedText, 2) && PrivateDesktop::hasEmbeddedWindow (pid); }))
            << host.getOutput();
    }

    {
        SCOPED_TRACE ("the new icon's menu quits");
        const auto icon = dockedWindowOf (pid);
        ASSERT_NE (icon, "");

        // The menu follows the pointer and the button on a timer of its own, late on a loaded
        // machine: a click it did not see closes it without choosing. Then it is opened again
        // and "Quit" clicked again; a host that has quit is never clicked at.
        std::optional<int> status;

        for (int attempt = 0; attempt < 4 && ! status.has_value(); ++attempt)
        {
            std::optional<Geometry> menu = topLevelWindowOf (pid);

            if (! menu.has_value())
            {
                PrivateDesktop::run ("xdotool mousemove --window " + icon + " 4 4 click 1");
                ASSERT_TRUE (waitUntil ([&] { return (menu = topLevelWindowOf (pid)).has_value(); })) << host.getOutput();
            }

            // "Quit" is the last of its four items.
            const auto x = menu->x + menu->width / 2;
            const auto y = menu->y + menu->height * 7 / 8;
            PrivateDesktop::run ("xdotool mousemove " + std::to_string (x) + " " + std::to_string (y));
            std::this_thread::sleep_for (500ms);
            PrivateDesktop::run ("xdotool mousedown 1");
            std::this_thread::sleep_for (300ms);
            PrivateDesktop::run ("xdotool mouseup 1");

            status = host.waitForExit (10s);
        }

        EXPECT_EQ (status, 0) << host.getOutput();
    }

    EXPECT_EQ (countOf ("WARNING: ", host.getOutput()), 2u) << host.getOutput();
}

} // namespace
