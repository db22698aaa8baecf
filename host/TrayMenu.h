#pragma once

#include "host/MenuCommands.h"
#include "host/SystemTrayPresence.h"
#include "platform/StatusNotifierItem.h"
#include "platform/Updater.h"

#include <functional>
#include <memory>
#include <string>

/** The host's menu where the desktop shows it: a status-notifier item when a watcher on the
    session bus takes it, and otherwise an icon in the X11 system tray (or, without a tray, a
    warning line). The tray icon stands in whenever no watcher has the item, and follows a tray
    that comes and goes. Message thread.
*/
class TrayMenu
{
public:
    /** What the menu's commands do; each is called on the message thread. */
    struct Actions
    {
        /** Empties the trust store; asks nothing. */
        std::function<void()> clearTrustStore;

        /** Opens the search-path window, or brings the open one to the front. */
        std::function<void()> editSearchPaths;

        /** Quits the application as if the system had asked. */
        std::function<void()> requestQuit;
    };

    /** Shows the menu at once. The targets of the actions outlive this object. */
    TrayMenu (const std::string& applicationName, Actions actions, std::unique_ptr<platform::Updater> updater);
    ~TrayMenu();

    TrayMenu (const TrayMenu&) = delete;
    TrayMenu& operator= (const TrayMenu&) = delete;

    /** Looks at the X11 tray once, and docks or drops the icon if it changed; cheap enough for
        every tick of a 50 ms timer. */
    void followSystemTray();

private:
    void showStatusItem (const std::string& applicationName);
    void showTrayIcon();

    const std::function<void()> requestQuit;

    // The icons' menus reach it; the destructor's body drops them first.
    MenuCommands menuCommands;

    /** The status-bar icon on an X11 tray, following the tray as it comes and goes: there while
        no status-notifier watcher has the item. */
    std::unique_ptr<SystemTrayPresence> trayIcon;

    std::unique_ptr<platform::StatusNotifierItem> statusNotifierItem;
};
