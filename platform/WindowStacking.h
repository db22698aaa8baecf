#pragma once

namespace platform
{

/** Asks the window manager to keep a top-level window above ordinary windows, as the
    _NET_WM_STATE_ABOVE state of the desktop's window-manager hints, without recreating the
    window (JUCE's own always-on-top switch rebuilds the native window on Linux, which makes
    some plug-ins reopen their editors).

    nativeWindow is the X11 window id that JUCE's peer gives as its native handle. Call it both
    before showing the window (it then marks the hidden window, which the window manager reads
    when it maps it) and once the window is mapped (it then asks the window manager). Does
    nothing without a display. Message thread.
*/
void keepWindowAbove (void* nativeWindow);

} // namespace platform
