#include "platform/SystemTray.h"

#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{

bool becomesAvailable()
{
    for (int i = 0; i < 100; ++i)
    {
        if (platform::isSystemTrayAvailable())
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

TEST (SystemTray, IsFoundOnlyWhereATrayHostRuns)
{
    {
        PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::no);
        ASSERT_EQ (desktop.failure(), "");
        EXPECT_FALSE (platform::isSystemTrayAvailable());
    }

    if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
        GTEST_SKIP() << "the tray host is not installed";

    PrivateDesktop desktop (PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::yes);
    ASSERT_EQ (desktop.failure(), "");
    EXPECT_TRUE (becomesAvailable());
}

TEST (SystemTray, IsNotThereWithoutADisplay)
{
    const std::string previous = std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "";
    setenv ("DISPLAY", ":9999", 1);
    EXPECT_FALSE (platform::isSystemTrayAvailable());

    if (previous.empty())
        unsetenv ("DISPLAY");
    else
        setenv ("DISPLAY", previous.c_str(), 1);
}

} // namespace
