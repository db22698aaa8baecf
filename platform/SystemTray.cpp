#include "platform/SystemTray.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace platform
{

namespace
{
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;
} // namespace

bool isSystemTrayAvailable()
{
    // A connection of our own: this may run before the toolkit has opened its display.
    DisplayHandle display { XOpenDisplay (nullptr) };

    if (display == nullptr)
        return false;

    // A tray manager announces itself by owning _NET_SYSTEM_TRAY_S<screen>.
    const auto selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display.get()));
    const auto selection = XInternAtom (display.get(), selectionName.c_str(), False);

    return XGetSelectionOwner (display.get(), selection) != 0;
}

} // namespace platform
