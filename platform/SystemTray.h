#pragma once

namespace platform
{

/** True when the desktop has a system tray that can take an icon: some client owns the X11
    system-tray selection of the default screen. False with no display at all. Any thread.
*/
bool isSystemTrayAvailable();

} // namespace platform
