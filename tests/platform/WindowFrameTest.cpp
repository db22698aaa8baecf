// gtest first: the X headers define None, a name gtest uses.
#include <gtest/gtest.h>

#include "platform/WindowFrame.h"
#include "support/PrivateDesktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace
{
using namespace std::chrono_literals;

// Deleter that lets a DisplayHandle close its connection with XCloseDisplay when destroyed.
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

/** A top-level window of a connection of its own, never shown. */
struct HiddenWindow
{
    // If no display opens, window stays 0, which each test asserts against before going on; XSync
    // waits until the server has handled the creation request.
    HiddenWindow()
        : display (XOpenDisplay (nullptr))
    {
        if (display != nullptr)
        {
            window = XCreateSimpleWindow (display.get(), DefaultRootWindow (display.get()), 100, 80, 400, 300, 0, 0, 0);
            XSync (display.get(), False);
        }
    }

    // Hands the X window id over as the void* handle that requestFrameExtents takes.
    void* handle() const { return reinterpret_cast<void*> (static_cast<std::uintptr_t> (window)); }

    /** The frame's left, right, top and bottom as the window carries them. */
    std::optional<std::array<long, 4>> frameExtents() const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        const auto property = XInternAtom (display.get(), "_NET_FRAME_EXTENTS", False);

        // Asks for up to 4 32-bit CARDINAL items from offset 0 and leaves the property in place
        // (delete is False).
        if (XGetWindowProperty (display.get(), window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) != Success)
            return std::nullopt;

        std::optional<std::array<long, 4>> extents;

        // Xlib hands format-32 data back as an array of C long even where long is 64 bits, which
        // is why the items are read as long; any other type, format or count yields nullopt.
        if (type == XA_CARDINAL && format == 32 && count == 4)
        {
            const auto* items = reinterpret_cast<const long*> (data);
            extents = std::array<long, 4> { items[0], items[1], items[2], items[3] };
        }

        XFree (data);
        return extents;
    }

    DisplayHandle display;
    ::Window window = 0;
};

} // namespace

TEST (WindowFrameTest, AWindowManagerNamesTheFrameOfAWindowThatIsNotShownYet)
{
    const PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");
    const HiddenWindow hidden;
    ASSERT_NE (hidden.window, 0u);
    // Before any request the window carries no extents, so values seen later can only come from
    // the request.
    ASSERT_FALSE (hidden.frameExtents().has_value());

    // The window is never mapped; the call may wait up to 30 s for the window manager's answer.
    ASSERT_TRUE (platform::requestFrameExtents (hidden.handle(), 30s));

    // openbox frames a window with a title bar above it and a border around.
    const auto extents = hidden.frameExtents();
    ASSERT_TRUE (extents.has_value());
    const auto [left, right, top, bottom] = *extents;
    EXPECT_GT (top, left);
    EXPECT_GE (left, 0);
    EXPECT_GE (right, 0);
    EXPECT_GE (bottom, 0);

    // Asked again, the window already carries it.
    EXPECT_TRUE (platform::requestFrameExtents (hidden.handle(), 0ms));
}

TEST (WindowFrameTest, WithoutAWindowManagerThereIsNoFrameAndNoWait)
{
    const PrivateDesktop desktop { PrivateDesktop::WindowManager::no };
    ASSERT_EQ (desktop.failure(), "");
    const HiddenWindow hidden;
    ASSERT_NE (hidden.window, 0u);

    const auto start = std::chrono::steady_clock::now();
    // With no window manager running, the request returns false.
    EXPECT_FALSE (platform::requestFrameExtents (hidden.handle(), 30s));
    // The bound is 30 s but the call must return within 20 s, so it has to give up early when
    // nothing can answer rather than wait out its timeout.
    EXPECT_LT (std::chrono::steady_clock::now() - start, 20s) << "waited for a window manager that is not there";
    EXPECT_FALSE (hidden.frameExtents().has_value());
}
