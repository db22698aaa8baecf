#include "host/MenuDelegate.h"

MenuDelegate::MenuDelegate (MacSupport& support, std::function<void()> quitRequest)
    : macSupport (support), requestQuit (std::move (quitRequest))
{
}

juce::PopupMenu MenuDelegate::buildMenu()
{
    juce::PopupMenu menu;
    menu.addItem (checkForUpdatesItem, "Check for updates...");
    menu.addItem (clearTrustStoreItem, "Clear trust store");
    menu.addItem (editSearchPathsItem, "Edit plugin search paths");

    juce::PopupMenu::Item quitEntry ("Quit");
    quitEntry.itemID = quitItem;
    quitEntry.shortcutKeyDescription = "Ctrl+Q";
    menu.addItem (std::move (quitEntry));

    return menu;
}

void MenuDelegate::menuItemChosen (int itemId)
{
    switch (itemId)
    {
        case checkForUpdatesItem: checkForUpdates(); break;
        case clearTrustStoreItem: clearTrustStore(); break;
        case editSearchPathsItem: editSearchPaths(); break;
        case quitItem:            quit(); break;
        default:                  break;
    }
}

void MenuDelegate::checkForUpdates()
{
    macSupport.updater->checkForUpdates();
}

void MenuDelegate::clearTrustStore()
{
    macSupport.clearTrustStore();
}

void MenuDelegate::editSearchPaths()
{
    macSupport.editSearchPaths();
}

void MenuDelegate::quit()
{
    requestQuit();
}
