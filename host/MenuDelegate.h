#pragma once

#include "host/MacSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The tray menu: builds it, and carries out the item the user picked. A new menu and delegate
    are made for every click on the tray icon. Message thread.
*/
class MenuDelegate
{
public:
    enum ItemId
    {
        checkForUpdatesItem = 1,
        clearTrustStoreItem,
        editSearchPathsItem,
        quitItem
    };

    /** macSupport belongs to the host and outlives the delegate; requestQuit asks the
        application to quit as if the system had asked. */
    MenuDelegate (MacSupport& macSupport, std::function<void()> requestQuit);

    MenuDelegate (const MenuDelegate&) = delete;
    MenuDelegate& operator= (const MenuDelegate&) = delete;

    /** "Check for updates...", "Clear trust store", "Edit plugin search paths", "Quit" (Ctrl+Q). */
    static juce::PopupMenu buildMenu();

    /** Carries out the item with this id; 0 (the menu was dismissed) and unknown ids do nothing. */
    void menuItemChosen (int itemId);

    void checkForUpdates();
    void clearTrustStore();
    void editSearchPaths();
    void quit();

private:
    MacSupport& macSupport;
    std::function<void()> requestQuit;
};
