#include "platform/SystemTray.h"
#include "platform/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <string>

namespace platform
{

namespace
{
/** The selection that a tray manager of the default screen owns: _NET_SYSTEM_TRAY_S<screen>. */
Atom traySelection (Display* display)
{
    const auto selectionName = "_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display));
    return XInternAtom (display, selectionName.c_str(), False);
}
} // namespace

bool isSystemTrayAvailable()
{
    // A connection of our own: this may run before the toolkit has opened its display.
    DisplayHandle display { XOpenDisplay (nullptr) };
    return display != nullptr && XGetSelectionOwner (display.get(), traySelection (display.get())) != 0;
}

struct SystemTrayWatcher::Connection
{
    // Its own connection: its events reach nobody else, and nobody else's reach it.
    DisplayHandle display { XOpenDisplay (nullptr) };
    Atom selection = None;
    int fixesEventBase = -1;   // -1: the display lacks the extension, and only the owner's id tells

    Connection()
    {
        if (display == nullptr)
            return;

        selection = traySelection (display.get());

        // A panel that restarts often gets the very window id its old process had (the server
        // hands a new client the id range of one that went), so the owner's id alone can miss a
        // restart between two looks. The server reports each end of an owner instead.
        int errorBase = 0;

        if (XFixesQueryExtension (display.get(), &fixesEventBase, &errorBase))
            XFixesSelectSelectionInput (display.get(), DefaultRootWindow (display.get()), selection,
                                        XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
        else
            fixesEventBase = -1;
    }

    unsigned long findOwner() const
    {
        return display != nullptr ? XGetSelectionOwner (display.get(), selection) : 0;
    }

    /** Whether the server reported an owner's end since the last call. Events sent before the
        reply to the last findOwner() have all been read by then. */
    bool ownerEnded()
    {
        if (display == nullptr || fixesEventBase < 0)
            return false;

        bool ended = false;

        for (int pending = XEventsQueued (display.get(), QueuedAlready); pending > 0; --pending)
        {
            XEvent event;
            XNextEvent (display.get(), &event);

            if (event.type == fixesEventBase + XFixesSelectionNotify
                && reinterpret_cast<const XFixesSelectionNotifyEvent&> (event).selection == selection)
                ended = true;
        }

        return ended;
    }
};

SystemTrayWatcher::SystemTrayWatcher()
    : connection (std::make_unique<Connection>())
{
    owner = connection->findOwner();
    connection->ownerEnded();
}

SystemTrayWatcher::~SystemTrayWatcher() = default;

SystemTrayWatcher::Change SystemTrayWatcher::lookAgain()
{
    const auto previous = owner;
    owner = connection->findOwner();
    const auto ended = connection->ownerEnded();

    if (previous == 0)
        return owner != 0 ? Change::appeared : Change::none;

    if (owner == 0)
        return Change::gone;

    return owner != previous || ended ? Change::replaced : Change::none;
}

} // namespace platform
