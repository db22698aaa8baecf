#include "host/SystemTrayPresence.h"

#include <iostream>

SystemTrayPresence::SystemTrayPresence (MacSupport& support)
    : macSupport (support)
{
    if (watcher.isTrayPresent())
        dockIcon();
    else
        std::cerr << noTrayWarning << std::endl;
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
            std::cerr << trayGoneWarning << std::endl;
            return;

        case Change::replaced:
            // The panel came back between two looks.
            std::cerr << trayGoneWarning << std::endl;
            [[fallthrough]];

        case Change::appeared:
            // A new tray knows nothing of the old one's icons: only a new icon asks it to dock.
            icon.reset();
            dockIcon();
            std::cerr << dockedText << std::endl;
            return;
    }
}

void SystemTrayPresence::dockIcon()
{
    icon = std::make_unique<DeridoPluginTrayIconComponent> (&macSupport);
}
