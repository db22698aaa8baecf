#pragma once

#include <chrono>

namespace platform
{

/** Asks the window manager which frame it will put around a top-level window that is not
    shown yet, and waits until it has written it on the window (the _NET_FRAME_EXTENTS
    property of the desktop's window-manager hints).

    JUCE learns a window's frame from that property and from then on places the window's
    client area where it is asked to: it moves the window less the frame, and the window
    manager puts the frame's corner there. A window that goes on screen before its frame is
    known is framed where it stands, so its client area lands lower and to the right by the
    frame's size.

    nativeWindow is the X11 window id that JUCE's peer gives as its native handle. True once
    the window carries its frame; false without a display, when the window manager does not
    answer such requests, or when it has not answered within the time-out. Message thread. */
bool requestFrameExtents (void* nativeWindow, std::chrono::milliseconds timeout);

} // namespace platform
