#include "support/HostProcess.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

TEST (HostOnTheDesktop, WithoutATrayItWarnsAndStillQuitsCleanlyOnSigintOrSigterm)
{
    for (const auto signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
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
    bool docked = false;

    for (int i = 0; i < 200 && ! docked; ++i)
    {
        for (const auto& window : windowsOf (host.getPid()))
            docked |= isInsideAnotherWindow (window);

        std::this_thread::sleep_for (50ms);
    }

    EXPECT_TRUE (docked) << host.getOutput();
    EXPECT_EQ (host.getOutput().find ("WARNING: "), std::string::npos) << host.getOutput();

    ASSERT_EQ (::kill (host.getPid(), SIGTERM), 0);
    EXPECT_EQ (host.waitForExit (20s), 0) << host.getOutput();
}

} // namespace
