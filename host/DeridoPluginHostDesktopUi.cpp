// The host's desktop side: the status-bar item or tray icon and the updater behind its menu,
// quitting on SIGINT and SIGTERM, and the search-path window with its setting.

#include "host/DeridoPluginHost.h"

#include "host/MenuDelegate.h"
#include "host/Settings.h"
#include "platform/PackageManagerUpdater.h"

#include <iostream>

void DeridoPluginHost::createMacSupport()
{
    // The menu that calls it is shown only once start-up has made the trust prompt.
    macSupport = std::make_unique<MacSupport> ([this] { if (trustPrompt != nullptr) trustPrompt->clearTrustStore(); },
                                               [this] { searchPaths->openEditor(); },
                                               std::make_unique<platform::PackageManagerUpdater>());

    // Where no tray shows the menu, a signal is the way to stop the host; it quits like "Quit".
    // One watcher at a time: the old one goes first.
    quitSignalWatcher.reset();
    quitSignalWatcher = std::make_unique<platform::QuitSignalWatcher> ([this] { systemRequestedQuit(); });
}

void DeridoPluginHost::showStatusItem()
{
    statusNotifierItem.reset();

    // The tray icon, or else the warning, stands in for the item whenever no status-notifier
    // watcher has it: on desktops without one, and after a panel that had it goes away. Which
    // applies is known only once the bus answers; start-up goes on meanwhile.
    const auto name = getApplicationName().toStdString();
    statusNotifierItem = std::make_unique<platform::StatusNotifierItem> (
        platform::StatusNotifierItem::Appearance { name, name, DeridoPluginTrayIconComponent::tooltip,
                                                   DeridoPluginTrayIconComponent::createIconImage() },
        MenuDelegate (*macSupport, [this] { systemRequestedQuit(); }).menuItems(),
        platform::StatusNotifierItem::Callbacks { [this] { trayIcon.reset(); }, [this] { showTrayIcon(); } });
}

void DeridoPluginHost::showTrayIcon()
{
    // The old icon goes before the new one asks the tray to dock it.
    trayIcon.reset();
    trayIcon = std::make_unique<SystemTrayPresence> (*macSupport);
}

void DeridoPluginHost::followSystemTray()
{
    if (trayIcon != nullptr)
        trayIcon->followTray();
}
