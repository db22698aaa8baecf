#pragma once

#include <memory>

namespace platform
{

/** True when the desktop has a system tray that can take an icon: some client owns the X11
    system-tray selection of the default screen. False with no display at all. Any thread.
*/
bool isSystemTrayAvailable();

/** Follows the desktop's system tray. A panel that restarts gives up the tray and its new
    process takes the tray over; an icon docked in the old one is docked nowhere then, and
    nobody moves it to the new one. Each look asks, over a display connection of its own, which
    window owns the tray now. Without a display nothing is ever there. One thread at a time.
*/
class SystemTrayWatcher
{
public:
    enum class Change
    {
        none,
        appeared,   ///< a tray is there where there was none
        gone,       ///< the tray has no owner any more
        replaced    ///< the owner went and a new one came between two looks
    };

    /** Looks once. */
    SystemTrayWatcher();
    ~SystemTrayWatcher();

    SystemTrayWatcher (const SystemTrayWatcher&) = delete;
    SystemTrayWatcher& operator= (const SystemTrayWatcher&) = delete;

    /** Whether a tray was there at the last look. */
    bool isTrayPresent() const { return owner != 0; }

    /** Looks again: how the tray changed since the last look. */
    Change lookAgain();

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    unsigned long owner = 0;
};

} // namespace platform
