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
                                               [this] { openPluginSearchPathEditor(); },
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

SearchPathMembers DeridoPluginHost::searchPathMembers()
{
    return { useVstDefaultSearchPaths, useVst3DefaultSearchPaths, vstSearchPaths, vst3SearchPaths };
}

juce::FileSearchPath DeridoPluginHost::getFoldersToScan (juce::AudioPluginFormat& format)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return foldersToScan (format, searchPathMembers());
}

void DeridoPluginHost::loadSearchPathSettings()
{
    const auto stored = applicationProperties->getUserSettings()->getXmlValue (searchPathsSettingKey);
    readSearchPathSettings (stored.get(), searchPathMembers());
}

void DeridoPluginHost::saveSearchPathSettings()
{
    applicationProperties->getUserSettings()->setValue (searchPathsSettingKey,
                                                        searchPathSettingsToXml (searchPathMembers()).get());

    // Written now rather than by the delayed save, which a crash or a kill right after the edit
    // would miss.
    saveSettingsNow (*applicationProperties);
}

void DeridoPluginHost::openPluginSearchPathEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (searchPathEditor != nullptr)
    {
        searchPathEditor->bringToFrontWithFocus();
        return;
    }

    searchPathEditor = std::make_unique<PluginSearchPathEditor> ([this] { closeSearchPathEditor(); },
                                                                 [this] { saveSearchPathSettings(); },
                                                                 searchPathMembers());
    searchPathEditor->bringToFrontWithFocus();
}

void DeridoPluginHost::closeSearchPathEditor()
{
    searchPathEditor.reset();
}
