/*
 * Asks the window manager to set a window's _NET_FRAME_EXTENTS and waits until a deadline for it.
 * requestFrameExtents works on its own display connection and gives up when the manager does not
 * list the request among _NET_SUPPORTED. It returns at once when the extents are already set.
 * Otherwise it sends the request and waits for the property to get a new value.
 */
#include "platform/WindowFrame.h"
#include "platform/X11Handles.h"
#include "platform/X11WindowProperty.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <poll.h>

namespace platform
{

namespace
{
using Clock = std::chrono::steady_clock;

bool waitForPropertyNotify (Display* display, ::Window window, Atom property, Clock::time_point deadline)
{
    for (;;)
    {
        // Queued events are drained first, because poll does not wake for events that Xlib has
        // already read off the socket.
        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == PropertyNotify && event.xproperty.window == window
                && event.xproperty.atom == property && event.xproperty.state == PropertyNewValue)
                return true;
        }

        // The time left is truncated to milliseconds: with 0.4 ms left the count is 0, and the
        // wait ends as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now());

        if (left.count() <= 0)
            return false;

        pollfd connection { ConnectionNumber (display), POLLIN, 0 };

        // Wakes when the server sends something or the time is up, and the loop then checks both
        // again. A poll error, an interrupting signal among them, ends the wait as failed.
        if (poll (&connection, 1, int (left.count())) < 0)
            return false;
    }
}

} // namespace

bool requestFrameExtents (void* nativeWindow, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;

    // A connection of our own: JUCE keeps its display to itself, and our wait reads only the
    // events of this connection.
    DisplayHandle display { XOpenDisplay (nullptr) };
    const auto window = static_cast<::Window> (reinterpret_cast<std::uintptr_t> (nativeWindow));

    if (display == nullptr || window == 0)
        return false;

    const auto root = DefaultRootWindow (display.get());
    const auto supported = XInternAtom (display.get(), "_NET_SUPPORTED", False);
    const auto request = XInternAtom (display.get(), "_NET_REQUEST_FRAME_EXTENTS", False);
    const auto extents = XInternAtom (display.get(), "_NET_FRAME_EXTENTS", False);

    if (! windowPropertyHolds (display.get(), root, supported, XA_ATOM, request))
        return false;

    // Listening before looking, so that an answer between the two is not missed.
    XSelectInput (display.get(), window, PropertyChangeMask);

    if (windowPropertyHolds (display.get(), window, extents, XA_CARDINAL))
        return true;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = request;
    event.xclient.format = 32;

    XSendEvent (display.get(), root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush (display.get());

    // A new value counts only if it still holds 32-bit cardinals.
    return waitForPropertyNotify (display.get(), window, extents, deadline)
        && windowPropertyHolds (display.get(), window, extents, XA_CARDINAL);
}

} // namespace platform
