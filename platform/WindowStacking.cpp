#include "platform/WindowStacking.h"
#include "platform/X11Handles.h"
#include "platform/X11WindowProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace platform
{

namespace
{

// The window-manager hints define these values for a _NET_WM_STATE request.
constexpr long addState = 1;
constexpr long sourceIsApplication = 1;

::Window windowOf (void* nativeWindow)
{
    return static_cast<::Window> (reinterpret_cast<std::uintptr_t> (nativeWindow));
}

} // namespace

void keepWindowAbove (void* nativeWindow)
{
    // A connection of our own: JUCE keeps its display to itself.
    DisplayHandle display { XOpenDisplay (nullptr) };
    const auto window = windowOf (nativeWindow);

    if (display == nullptr || window == 0)
        return;

    const auto stateProperty = XInternAtom (display.get(), "_NET_WM_STATE", False);
    const auto above = XInternAtom (display.get(), "_NET_WM_STATE_ABOVE", False);

    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display.get(), window, &attributes) == 0)
        return;

    if (attributes.map_state == IsUnmapped)
    {
        // A window manager forgets a window's state when it is hidden and reads it from the
        // window again when it is shown.
        if (! windowPropertyHolds (display.get(), window, stateProperty, XA_ATOM, above))
        {
            const long value = long (above);
            XChangeProperty (display.get(), window, stateProperty, XA_ATOM, 32, PropModeAppend,
                             reinterpret_cast<const unsigned char*> (&value), 1);
        }
    }
    else
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = stateProperty;
        event.xclient.format = 32;
        event.xclient.data.l[0] = addState;
        event.xclient.data.l[1] = long (above);
        event.xclient.data.l[2] = 0;
        event.xclient.data.l[3] = sourceIsApplication;

        XSendEvent (display.get(), DefaultRootWindow (display.get()), False,
                    SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }

    XSync (display.get(), False);
}

} // namespace platform
