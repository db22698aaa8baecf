#pragma once

namespace platform
{

/** Makes a held key reach this process's windows as one press, repeated while it is held, and
    one release: X11 otherwise sends a release and a new press for every repeat, and JUCE tells
    those apart from a real release only when the press has already arrived, which a loaded
    machine does not guarantee.

    Acts on JUCE's own display connection, the one its windows receive their keys through, so
    call it once a window is on the desktop. Does nothing without a display, and where the
    server cannot report repeats this way. Message thread. */
void makeKeyRepeatDetectable();

} // namespace platform
