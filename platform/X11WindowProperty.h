#pragma once

#include "platform/X11Handles.h"

#include <X11/Xlib.h>

#include <memory>

namespace platform
{

/** Whether the window carries the property as 32-bit items of the type and, when an item is
    wanted, holds that item (an atom in a list of atoms, for example). */
inline bool windowPropertyHolds (Display* display, ::Window window, Atom property, Atom type, Atom wanted = 0)
{
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    if (XGetWindowProperty (display, window, property, 0, 1024, False, type, &actualType, &format, &count, &remaining, &data) != Success)
        return false;

    const std::unique_ptr<unsigned char, XFreer> owned (data);

    if (actualType != type || format != 32 || data == nullptr || count == 0)
        return false;

    if (wanted == 0)
        return true;

    // Xlib hands 32-bit properties out as an array of long.
    const auto* items = reinterpret_cast<const long*> (data);

    for (unsigned long i = 0; i < count; ++i)
        if (Atom (items[i]) == wanted)
            return true;

    return false;
}

} // namespace platform
