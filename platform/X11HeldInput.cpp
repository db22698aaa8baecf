/*
 * Asks the X server which inputs are held, over a display connection opened when the object is
 * made and closed with it. now() combines the keyboard bitmap with the pointer's button mask; with
 * no display it returns a default HeldInput.
 */
#include "platform/HeldInput.h"
#include "platform/X11Handles.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <initializer_list>

namespace platform
{

struct HeldInputOnTheServer::Connection
{
    std::unique_ptr<Display, DisplayCloser> display { XOpenDisplay (nullptr) };
};

HeldInputOnTheServer::HeldInputOnTheServer() : connection (std::make_unique<Connection>()) {}

HeldInputOnTheServer::~HeldInputOnTheServer() = default;

HeldInput HeldInputOnTheServer::now() const
{
    auto* display = connection->display.get();

    if (display == nullptr)
        return {};

    char keys[32] = {};
    XQueryKeymap (display, keys);

    const auto isAnyDown = [&] (std::initializer_list<KeySym> symbols)
    {
        // The keymap holds one bit per keycode, eight to a byte, so keycode 20 is byte 2, bit 4. A
        // code of 0 means no key on this keyboard produces the symbol.
        for (const auto symbol : symbols)
            if (const auto code = XKeysymToKeycode (display, symbol); code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0)
                return true;

        return false;
    };

    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    XQueryPointer (display, DefaultRootWindow (display), &root, &child, &rootX, &rootY, &x, &y, &mask);

    return { isAnyDown ({ XK_Return, XK_KP_Enter }), isAnyDown ({ XK_Escape }),
             (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0 };
}

} // namespace platform
