#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{

/** Paints a window that has just been made visible, before the message loop runs again.

    On its first paint JUCE's X11 window sends its position to the server once more, from what
    it believes at that moment: where it asked to be, less the window manager's frame once it
    knows the frame. Left to the repaint timer, on a busy machine that paint can come after the
    window has heard of its frame but not yet of where the frame put it, and the window then
    moves itself up and left by the frame's size. Painting at once, before any notice from the
    window manager is handled, sends the position the window asked for. */
inline void paintFirstFrameNow (juce::Component& window)
{
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
}

} // namespace platform
