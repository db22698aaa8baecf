// gtest first: the X headers that JUCE brings in define None, a name gtest uses.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/DisplayEventDrain.h"
#include "platform/FirstPaint.h"
#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <poll.h>

#include <memory>

namespace
{
using support::runMessageLoopUntil;

struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

/** True once the server shows the window, as a connection of its own sees it. */
bool isViewable (::Window window)
{
    const std::unique_ptr<Display, DisplayCloser> outside { XOpenDisplay (nullptr) };
    XWindowAttributes attributes {};
    return outside != nullptr && XGetWindowAttributes (outside.get(), window, &attributes) != 0
        && attributes.map_state == IsViewable;
}

/** Moves a window from a connection of its own, as a window manager would, and waits until the
    server has sent the window's owner the notice. */
void moveFromOutside (::Window window, juce::Point<int> position, Display* ownersDisplay)
{
    const std::unique_ptr<Display, DisplayCloser> outside { XOpenDisplay (nullptr) };
    ASSERT_NE (outside, nullptr);
    XMoveWindow (outside.get(), window, position.x, position.y);
    XSync (outside.get(), False);

    pollfd owner { ConnectionNumber (ownersDisplay), POLLIN, 0 };
    ASSERT_EQ (poll (&owner, 1, 5000), 1) << "the notice of the move never reached the window's owner";
}

/** A round trip on JUCE's own connection, as any property read makes: Xlib reads the waiting
    notice into its queue, and the connection stops being readable. */
int roundTripThatQueuesTheNotice (Display* display)
{
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XSync (display, False);
    return XQLength (display);
}
} // namespace

TEST (DisplayEventDrainTest, AWindowHearsOfAMoveThatARoundTripReadIntoXlibsQueue)
{
    // A window manager names the window types JUCE sets; the window is one it leaves alone, so
    // that the move below is the only thing that happens to it.
    const PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");
    const juce::ScopedJuceInitialiser_GUI juce;
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);

    juce::Component window;
    window.setBounds (100, 100, 200, 100);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    // JUCE's first paint sends the window's position once more; left to its repaint timer on a
    // busy machine, it could come after the move below and put the window back.
    platform::paintFirstFrameNow (window);
    const auto handle = reinterpret_cast<::Window> (window.getPeer()->getNativeHandle());

    // Nothing of the window's start may come after the move: the server shows it, every request
    // JUCE made for it has been carried out (a round trip), and the events that brought are handled.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return isViewable (handle); }, std::chrono::seconds (20)));
    roundTripThatQueuesTheNotice (display);
    platform::DisplayEventDrain::dispatchQueuedEvents();
    ASSERT_EQ (window.getScreenPosition(), juce::Point<int> (100, 100));

    const juce::Point<int> movedTo { 300, 250 };
    moveFromOutside (handle, movedTo, display);
    ASSERT_GT (roundTripThatQueuesTheNotice (display), 0);

    const platform::DisplayEventDrain drain;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.getScreenPosition() == movedTo; }, std::chrono::seconds (5)))
        << "the window still believes it is at " << window.getScreenPosition().toString();
}
