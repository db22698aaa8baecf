/*
 * Checks the tray menu that MenuDelegate builds and how it dispatches choices, with a FakeUpdater
 * counting its starts and checks. The first test walks the built juce::PopupMenu and compares each
 * item's text, shortcut, id and enabled state in order. The second chooses each item id, plus 0
 * and an unknown id, and checks that only the matching action ran, once.
 */
#include "host/MenuDelegate.h"

#include "platform/FakeUpdater.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

namespace
{

TEST (TrayMenu, HasTheFourCommandsInOrderWithCtrlQForQuit)
{
    // JUCE's GUI must be initialized before a PopupMenu is built.
    const juce::ScopedJuceInitialiser_GUI juce;
    FakeUpdater::Calls updaterCalls;
    // The two plain commands get empty actions; the updater is handed to MenuCommands as a
    // unique_ptr.
    MenuCommands menuCommands ({ .clearTrustStore = [] {}, .editSearchPaths = [] {} }, std::make_unique<FakeUpdater> (updaterCalls));
    const auto menu = MenuDelegate (menuCommands, [] {}).buildMenu();

    struct Entry
    {
        std::string text;
        std::string shortcut;
        int id;
        bool enabled;

        // The defaulted comparison lets one check cover all four fields.
        bool operator== (const Entry&) const = default;
    };

    std::vector<Entry> entries;

    // The iterator visits items in menu order, so entries keeps that order for the comparison by
    // position.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text.toStdString(), item.shortcutKeyDescription.toStdString(), item.itemID, item.isEnabled });
    }

    const std::vector<Entry> expected {
        { "Check for updates...", "", MenuDelegate::checkForUpdatesItem, true },
        { "Clear trust store", "", MenuDelegate::clearTrustStoreItem, true },
        { "Edit plugin search paths", "", MenuDelegate::editSearchPathsItem, true },
        { "Quit", "Ctrl+Q", MenuDelegate::quitItem, true },
    };

    ASSERT_EQ (entries.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (expected[i].text);
        EXPECT_TRUE (entries[i] == expected[i]) << entries[i].text << " / " << entries[i].shortcut << " / " << entries[i].id;
    }
}

TEST (TrayMenu, EachChoiceCallsItsActionOnceAndDismissingCallsNothing)
{
    struct Case
    {
        const char* name;
        int itemId;
        std::map<std::string, int> expectedCalls;
    };

    const Case cases[] = {
        { "Check for updates...", MenuDelegate::checkForUpdatesItem, { { "checkForUpdates", 1 } } },
        { "Clear trust store", MenuDelegate::clearTrustStoreItem, { { "clearTrustStore", 1 } } },
        { "Edit plugin search paths", MenuDelegate::editSearchPathsItem, { { "editSearchPaths", 1 } } },
        { "Quit", MenuDelegate::quitItem, { { "quit", 1 } } },
        { "dismissed", 0, {} },
        { "unknown id", 99, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::map<std::string, int> calls;
        FakeUpdater::Calls updaterCalls;

        MenuCommands menuCommands ({ .clearTrustStore = [&] { ++calls["clearTrustStore"]; },
                                     .editSearchPaths = [&] { ++calls["editSearchPaths"]; } },
                                   std::make_unique<FakeUpdater> (updaterCalls));
        // Making MenuCommands starts the updater once; the same count after the choice shows that
        // no choice starts it again.
        EXPECT_EQ (updaterCalls.starts, 1);

        MenuDelegate delegate (menuCommands, [&] { ++calls["quit"]; });
        // Id 0 is what JUCE reports when a menu is dismissed; 99 matches no item.
        delegate.menuItemChosen (c.itemId);

        // The fake updater counts checks itself, so its count is copied into the map only when it
        // is nonzero, which keeps the other cases' maps equal to their expected ones.
        if (updaterCalls.checks > 0)
            calls["checkForUpdates"] = updaterCalls.checks;

        EXPECT_EQ (calls, c.expectedCalls);
        EXPECT_EQ (updaterCalls.starts, 1);
    }
}

} // namespace
