#pragma once

#include "host/DeridoPluginTrayIconComponent.h"
#include "host/MenuCommands.h"
#include "platform/SystemTray.h"

#include <memory>

/** The tray menu presented through the X11 system tray. The icon is docked while a tray is
    there. When the tray goes (a panel that crashed or restarts) the icon goes with it: its window
    would otherwise be left on the desktop by itself. When a tray comes (back), a new icon asks it
    to dock, so that Quit, Clear trust store and Edit stay reachable. Each change is said on
    standard error.

    It follows the tray only when followTray() is called: the host calls it from its own timer.
    Message thread.
*/
class SystemTrayPresence
{
public:
    static constexpr const char* noTrayWarning = "WARNING: the desktop has no system tray, so the menu of Quorvel Derido cannot be shown;"
                                                 " stop it with Ctrl+C or SIGTERM";
    static constexpr const char* trayGoneWarning = "WARNING: the system tray has gone, and the icon of Quorvel Derido with it;"
                                                   " it docks again when a tray comes back. Meanwhile stop it with Ctrl+C or SIGTERM";
    static constexpr const char* dockedText = "A system tray has come: the icon of Quorvel Derido is docked in it";

    /** Docks the icon at once if there is a tray, else says there is none. menuCommands belongs to
        the host and outlives this object. */
    explicit SystemTrayPresence (MenuCommands& menuCommands);
    ~SystemTrayPresence();

    SystemTrayPresence (const SystemTrayPresence&) = delete;
    SystemTrayPresence& operator= (const SystemTrayPresence&) = delete;

    /** Looks at the tray once, and docks or drops the icon if it changed. Cheap enough to call
        on every tick of a 50 ms timer: one round trip to the display. */
    void followTray();

    bool hasIcon() const { return icon != nullptr; }

private:
    void dockIcon();

    MenuCommands& menuCommands;
    platform::SystemTrayWatcher watcher;
    std::unique_ptr<DeridoPluginTrayIconComponent> icon;
};
