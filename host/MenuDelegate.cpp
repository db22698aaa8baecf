/*
 * Builds the tray menu from one item list and runs items by id. Ids are list positions counted
 * from checkForUpdatesItem, so buildMenu and menuItemChosen agree only while the list order
 * matches ItemId.
 */
#include "host/MenuDelegate.h"

MenuDelegate::MenuDelegate (MenuCommands& support, std::function<void()> quitRequest)
    : menuCommands (support), requestQuit (std::move (quitRequest))
{
}

std::vector<platform::MenuItem> MenuDelegate::menuItems() const
{
    auto& support = menuCommands;

    return {
        { "Check for updates...", "", [&support] { support.checkForUpdates(); } },
        { "Clear trust store", "", [&support] { support.clearTrustStore(); } },
        { "Edit plugin search paths", "", [&support] { support.editSearchPaths(); } },
        { "Quit", "Ctrl+Q", [quit = requestQuit] { quit(); } },
    };
}

juce::PopupMenu MenuDelegate::buildMenu() const
{
    juce::PopupMenu menu;
    int itemId = checkForUpdatesItem;

    for (const auto& item : menuItems())
    {
        juce::PopupMenu::Item entry (item.text);
        entry.itemID = itemId++;
        entry.shortcutKeyDescription = item.shortcut;
        menu.addItem (std::move (entry));
    }

    return menu;
}

void MenuDelegate::menuItemChosen (int itemId)
{
    const auto items = menuItems();

    // With four items, ids 1 to 4 run items[0] to items[3]; 0 from a dismissed menu, or 5, fails
    // the range check and nothing runs.
    if (itemId >= checkForUpdatesItem && itemId < checkForUpdatesItem + (int) items.size())
        items[(size_t) (itemId - checkForUpdatesItem)].action();
}

void MenuDelegate::checkForUpdates()
{
    // The named commands go through the same id lookup as a chosen menu item.
    menuItemChosen (checkForUpdatesItem);
}

void MenuDelegate::clearTrustStore()
{
    menuItemChosen (clearTrustStoreItem);
}

void MenuDelegate::editSearchPaths()
{
    menuItemChosen (editSearchPathsItem);
}

void MenuDelegate::quit()
{
    menuItemChosen (quitItem);
}
