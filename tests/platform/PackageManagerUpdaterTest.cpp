/*
 * Tests that a package-manager updater answers update checks with an information alert instead of
 * updating itself, on a private desktop with a window manager. The fixture scans the JUCE desktop
 * for visible alert windows. The test checks twice in a row and expects a single alert, closes it
 * with its OK button, and expects the next check to show a new one at once.
 */
#include "platform/PackageManagerUpdater.h"

#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{

using support::runMessageLoopUntil;

class PackageManagerUpdaterTest : public ::testing::Test
{
protected:
    // Counts only visible top-level AlertWindows, so hidden or closing alerts are left out.
    static std::vector<juce::AlertWindow*> alertsOnScreen()
    {
        std::vector<juce::AlertWindow*> alerts;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isVisible())
                alerts.push_back (alert);

        return alerts;
    }

    // Declared before the JUCE initialiser, so the private desktop exists before JUCE starts and
    // is torn down after it.
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (PackageManagerUpdaterTest, CheckingSaysThatThePackageManagerUpdatesAndShowsOneAlertAtATime)
{
    ASSERT_EQ (desktop.failure(), "");
    platform::PackageManagerUpdater updater;
    updater.start();
    EXPECT_TRUE (alertsOnScreen().empty());

    updater.checkForUpdates();
    updater.checkForUpdates();
    // Waits until the window system itself lists a window with the alert title, not merely JUCE's
    // component list.
    runMessageLoopUntil ([] { return PrivateDesktop::windowsTitled (platform::PackageManagerUpdater::alertTitle).size() > 0; });

    const auto alerts = alertsOnScreen();
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0]->getName(), platform::PackageManagerUpdater::alertTitle);
    EXPECT_EQ (alerts[0]->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE (alerts[0]->isAlwaysOnTop());
    EXPECT_EQ (alerts[0]->getNumButtons(), 1);
    EXPECT_EQ (PrivateDesktop::windowsTitled (platform::PackageManagerUpdater::alertTitle).size(), 1u);

    // OK closes it; the next check shows a new one.
    juce::Button* okButton = nullptr;

    // Keeps the last text button among the alert's children; the alert was checked above to have
    // exactly one button.
    for (auto* child : alerts[0]->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            okButton = button;

    ASSERT_NE (okButton, nullptr);
    EXPECT_EQ (okButton->getButtonText(), "OK");
    okButton->triggerClick();
    runMessageLoopUntil ([&] { return ! updater.isShowingAlert(); });
    EXPECT_FALSE (updater.isShowingAlert());

    // No message loop runs between the check and the assertion, so the alert must count as showing
    // as soon as the call returns.
    updater.checkForUpdates();
    EXPECT_TRUE (updater.isShowingAlert());
}

} // namespace
