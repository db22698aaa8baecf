#include "host/SystemTrayPresence.h"

#include "platform/Diagnostics.h"

SystemTrayPresence::SystemTrayPresence (MenuCommands& support)
    : menuCommands (support)
{
    if (watcher.isTrayPresent())
        dockIcon();
    else
        platform::logLine (noTrayWarning);
}

SystemTrayPresence::~SystemTrayPresence() = default;

void SystemTrayPresence::followTray()
{
    using Change = platform::SystemTrayWatcher::Change;

    switch (watcher.lookAgain())
    {
        case Change::none:
            return;

        case Change::gone:
            icon.reset();
            platform::logLine (trayGoneWarning);
            return;

        case Change::replaced:
            // The panel came back between two looks.
            platform::logLine (trayGoneWarning);
            [[fallthrough]];

        case Change::appeared:
            // A new tray knows nothing of the old one's icons: only a new icon asks it to dock.
            icon.reset();
            dockIcon();
            platform::logLine (dockedText);
            return;
    }
}

void SystemTrayPresence::dockIcon()
{
    icon = std::make_unique<DeridoPluginTrayIconComponent> (&menuCommands);
}
