#include "host/DeridoPluginTrayIconComponent.h"
#include "host/MenuDelegate.h"
#include "platform/JuceModalAlert.h"
#include "platform/SystemTray.h"

#include "platform/FakeUpdater.h"
#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace
{

TEST (TrayIconImage, ShowsOnLightAndOnDarkPanels)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto icon = DeridoPluginTrayIconComponent::createIconImage();
    ASSERT_EQ (icon.getWidth(), DeridoPluginTrayIconComponent::iconSize);
    ASSERT_EQ (icon.getHeight(), DeridoPluginTrayIconComponent::iconSize);

    // Drawn over each panel colour, enough of the glyph must stand out from the panel.
    for (const auto panel : { juce::Colours::white, juce::Colour (0xffe8e8e8), juce::Colours::black, juce::Colour (0xff303030) })
    {
        SCOPED_TRACE (panel.toDisplayString (false).toStdString());
        int contrasting = 0;

        for (int y = 0; y < icon.getHeight(); ++y)
            for (int x = 0; x < icon.getWidth(); ++x)
                if (std::abs (panel.overlaidWith (icon.getPixelAt (x, y)).getPerceivedBrightness() - panel.getPerceivedBrightness()) > 0.5f)
                    ++contrasting;

        EXPECT_GT (contrasting, 60);
    }
}

/** A tray icon on a private desktop with a real tray host, with the host's callbacks
    counted. */
class TrayIconTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
            GTEST_SKIP() << "the tray host is not installed";

        ASSERT_EQ (desktop.failure(), "");
        runUntil ([] { return platform::isSystemTrayAvailable(); });
        ASSERT_TRUE (platform::isSystemTrayAvailable());

        icon = std::make_unique<DeridoPluginTrayIconComponent> (&menuCommands, [this] { ++calls["quit"]; });
        runUntil ([this] { return isDocked(); });
    }

    static void runUntil (const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds (20))
    {
        support::runMessageLoopUntil (done, timeout);
    }

    static void runWhileDispatching (const juce::StringArray& command)
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (command, 0));
        runUntil ([&] { return ! tool.isRunning(); });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    std::string iconWindow() const
    {
        return std::to_string ((juce::pointer_sized_uint) icon->getWindowHandle());
    }

    /** Docking reparents the icon's window from the root into the tray host's window, which
        then gives it its size and shows it. */
    bool isDocked() const
    {
        const auto info = PrivateDesktop::run ("xwininfo -children -id " + iconWindow() + " 2>/dev/null; xwininfo -id "
                                               + iconWindow() + " 2>/dev/null");
        const auto parent = info.find ("Parent window id:");
        const auto width = info.find ("Width: ");

        return parent != std::string::npos && info.find ("(the root window)", parent) > info.find ('\n', parent)
            && info.find ("Map State: IsViewable") != std::string::npos
            && width != std::string::npos && std::stoi (info.substr (width + 7)) >= 16;
    }

    /** The open menu: the front modal component, unless that is an alert waiting behind it. */
    static juce::Component* openMenu()
    {
        auto* front = juce::ModalComponentManager::getInstance()->getModalComponent (0);
        return dynamic_cast<juce::AlertWindow*> (front) == nullptr ? front : nullptr;
    }

    /** Clicks the icon in the tray with this mouse button and waits for its menu. */
    juce::Component* clickIcon (int button)
    {
        runWhileDispatching ({ "xdotool", "mousemove", "--window", iconWindow(), "4", "4", "click", juce::String (button) });
        runUntil ([] { return openMenu() != nullptr; });
        return openMenu();
    }

    /** The open menu's item at this place on the screen, if any. */
    static juce::Component* menuItemAt (juce::Point<int> where)
    {
        if (auto* menu = openMenu())
            for (auto* item : menu->getChildren())
                if (item->getScreenBounds().contains (where))
                    return item;

        return nullptr;
    }

    /** Points at the place, lets the menu notice the pointer, then clicks until the menu has
        closed. The menu follows the pointer and the button on a timer of its own, late on a
        loaded machine, and now and then lets a click pass unseen; a click once it has closed is
        never made, so nothing is chosen twice. */
    void clickAt (juce::Point<int> where)
    {
        runWhileDispatching ({ "xdotool", "mousemove", juce::String (where.x), juce::String (where.y) });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        for (int attempt = 0; attempt < 4 && openMenu() != nullptr; ++attempt)
        {
            // A click before the menu has highlighted the item there would choose nothing.
            runUntil ([where]
            {
                auto* item = menuItemAt (where);
                auto* handler = item != nullptr ? item->getAccessibilityHandler() : nullptr;
                return handler == nullptr || handler->getCurrentState().isSelected();
            });

            // Held long enough for the menu's own look at the button to see it.
            runWhileDispatching ({ "xdotool", "mousedown", "1" });
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            runWhileDispatching ({ "xdotool", "mouseup", "1" });
            runUntil ([] { return openMenu() == nullptr; }, std::chrono::seconds (5));
        }
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes, PrivateDesktop::SystemTray::yes };
    juce::ScopedJuceInitialiser_GUI juce;
    std::map<std::string, int> calls;
    FakeUpdater::Calls updaterCalls;
    MenuCommands menuCommands { { .clearTrustStore = [this] { ++calls["clearTrustStore"]; },
                                  .editSearchPaths = [this] { ++calls["editSearchPaths"]; } },
                                std::make_unique<FakeUpdater> (updaterCalls) };
    std::unique_ptr<DeridoPluginTrayIconComponent> icon;
};

TEST_F (TrayIconTest, DocksInTheTrayAndItsMenuRunsThePickedCommandOnce)
{
    ASSERT_TRUE (isDocked());

    struct Case
    {
        const char* name;
        int button;
        int itemIndex;
        const char* expectedCall;
    };

    const Case cases[] = {
        { "Check for updates...", 1, 0, "checkForUpdates" },
        { "Clear trust store", 3, 1, "clearTrustStore" },
        { "Edit plugin search paths", 1, 2, "editSearchPaths" },
        { "Quit", 3, 3, "quit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        calls.clear();
        updaterCalls.checks = 0;

        auto* menu = clickIcon (c.button);
        ASSERT_NE (menu, nullptr);
        ASSERT_EQ (menu->getNumChildComponents(), 4);
        auto* item = menu->getChildComponent (c.itemIndex);
        EXPECT_EQ (item->getAccessibilityHandler()->getTitle(), c.name);

        clickAt (item->getScreenBounds().getCentre());
        runUntil ([&] { return ! calls.empty() || updaterCalls.checks > 0; });

        if (updaterCalls.checks > 0)
            calls["checkForUpdates"] = updaterCalls.checks;

        EXPECT_EQ (calls, (std::map<std::string, int> { { c.expectedCall, 1 } }));
    }

    // A click beside the open menu closes it and runs nothing.
    calls.clear();
    updaterCalls.checks = 0;
    auto* menu = clickIcon (1);
    ASSERT_NE (menu, nullptr);
    clickAt (menu->getScreenBounds().getBottomLeft() + juce::Point<int> (-20, 100));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (openMenu(), nullptr);
    EXPECT_TRUE (calls.empty());
    EXPECT_EQ (updaterCalls.checks, 0);
    EXPECT_EQ (updaterCalls.starts, 1);
}

TEST_F (TrayIconTest, ItsMenuOpensBesideItWhileAnAlertWaitsAndTheAlertStillAnswersAfterwards)
{
    platform::JuceModalAlert alert { 1 };
    std::optional<platform::ModalAlert::Answer> answer;
    alert.show ({ "Load settings from an unknown source\n\nOnly go on when you trust them.", "Trust", "Do Not Trust" },
                [&] (platform::ModalAlert::Answer given) { answer = given; });
    runUntil ([] {
        const auto windows = PrivateDesktop::windowsTitled ("Load settings from an unknown source");
        return windows.size() == 1 && PrivateDesktop::run ("xdotool getactivewindow 2>/dev/null") == windows[0] + "\n";
    });

    // Beside the icon, not over it: below it, as the panel is at the top.
    auto* menu = clickIcon (1);
    ASSERT_NE (menu, nullptr);
    EXPECT_FALSE (menu->getScreenBounds().intersects (icon->getScreenBounds()));
    EXPECT_GE (menu->getScreenY(), icon->getScreenBounds().getBottom());

    // Closed by a click beside it, without a choice: the alert still waits, and answers a click.
    clickAt (menu->getScreenBounds().getBottomLeft() + juce::Point<int> (-20, 100));
    runUntil ([] { return openMenu() == nullptr; });
    EXPECT_EQ (openMenu(), nullptr);
    EXPECT_TRUE (calls.empty());
    EXPECT_TRUE (alert.isShowing());

    for (auto* child : juce::Component::getCurrentlyModalComponent()->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Trust")
            runWhileDispatching ({ "xdotool", "mousemove", juce::String (button->getScreenBounds().getCentreX()),
                                   juce::String (button->getScreenBounds().getCentreY()), "click", "1" });

    runUntil ([&] { return answer.has_value(); });
    EXPECT_EQ (answer, platform::ModalAlert::Answer::firstButton);
}

TEST_F (TrayIconTest, AMenuStillOpenWhenTheIconGoesRunsNothing)
{
    auto* menu = clickIcon (1);
    ASSERT_NE (menu, nullptr);
    const auto quitItem = menu->getChildComponent (3)->getScreenBounds().getCentre();

    icon.reset();
    clickAt (quitItem);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    juce::PopupMenu::dismissAllActiveMenus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    EXPECT_TRUE (calls.empty());
}

} // namespace
