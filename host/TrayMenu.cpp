#include "host/TrayMenu.h"

#include "host/DeridoPluginTrayIconComponent.h"
#include "host/MenuDelegate.h"

TrayMenu::TrayMenu (const std::string& applicationName, Actions actions, std::unique_ptr<platform::Updater> updater)
    : requestQuit (std::move (actions.requestQuit)),
      menuCommands ({ .clearTrustStore = std::move (actions.clearTrustStore),
                      .editSearchPaths = std::move (actions.editSearchPaths) },
                    std::move (updater))
{
    jassert (requestQuit);
    showStatusItem (applicationName);
}

TrayMenu::~TrayMenu()
{
    // The item's callbacks reach the tray icon: the item goes first.
    statusNotifierItem.reset();
    trayIcon.reset();
}

void TrayMenu::showStatusItem (const std::string& applicationName)
{
    // The tray icon, or else the warning, stands in for the item whenever no status-notifier
    // watcher has it: on desktops without one, and after a panel that had it goes away. Which
    // applies is known only once the bus answers; start-up goes on meanwhile.
    statusNotifierItem = std::make_unique<platform::StatusNotifierItem> (
        platform::StatusNotifierItem::Appearance { applicationName, applicationName, DeridoPluginTrayIconComponent::tooltip,
                                                   DeridoPluginTrayIconComponent::createIconImage() },
        MenuDelegate (menuCommands, requestQuit).menuItems(),
        platform::StatusNotifierItem::Callbacks { .shown = [this] { trayIcon.reset(); },
                                                  .hidden = [this] { showTrayIcon(); } });
}

void TrayMenu::showTrayIcon()
{
    // The old icon goes before the new one asks the tray to dock it.
    trayIcon.reset();
    trayIcon = std::make_unique<SystemTrayPresence> (menuCommands);
}

void TrayMenu::followSystemTray()
{
    if (trayIcon != nullptr)
        trayIcon->followTray();
}
