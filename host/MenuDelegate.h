#pragma once

#include "host/MenuCommands.h"
#include "platform/MenuItem.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The host's menu, as one list that every presentation of it shows: the X11 tray icon builds
    a popup menu from it, and the status-notifier item exports it over D-Bus. A new menu and
    delegate are made for every click on the tray icon. Message thread.
*/
class MenuDelegate
{
public:
    /** The position of each item in menuItems(), counted from 1, as the popup menu's ids. */
    enum ItemId
    {
        checkForUpdatesItem = 1,
        clearTrustStoreItem,
        editSearchPathsItem,
        quitItem
    };

    /** menuCommands belongs to the host and outlives the delegate; requestQuit asks the
        application to quit as if the system had asked. */
    MenuDelegate (MenuCommands& menuCommands, std::function<void()> requestQuit);

    MenuDelegate (const MenuDelegate&) = delete;
    MenuDelegate& operator= (const MenuDelegate&) = delete;

    /** "Check for updates...", "Clear trust store", "Edit plugin search paths", "Quit" (Ctrl+Q),
        each with its action. The actions reach menuCommands, not this delegate, so the list may
        outlive it (but not menuCommands). */
    std::vector<platform::MenuItem> menuItems() const;

    /** The popup menu of menuItems(), each item's id its ItemId. */
    juce::PopupMenu buildMenu() const;

    /** Carries out the item with this id; 0 (the menu was dismissed) and unknown ids do nothing. */
    void menuItemChosen (int itemId);

    void checkForUpdates();
    void clearTrustStore();
    void editSearchPaths();
    void quit();

private:
    MenuCommands& menuCommands;
    std::function<void()> requestQuit;
};
