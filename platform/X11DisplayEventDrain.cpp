// JUCE's window system and its display are only declared with the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/DisplayEventDrain.h"

#include <juce_gui_basics/juce_gui_basics.h>
// The one way to run the handler JUCE's loop keeps for a descriptor; its plug-in wrappers use it
// for the same reason.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace platform
{

DisplayEventDrain::DisplayEventDrain()
{
    startTimer (intervalMs);
}

DisplayEventDrain::~DisplayEventDrain()
{
    stopTimer();
}

void DisplayEventDrain::dispatchQueuedEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    auto* display = windowSystem->getDisplay();
    int queued = 0;

    {
        // Reads Xlib's count only: no request, no system call.
        juce::XWindowSystemUtilities::ScopedXLock lock;
        queued = XQLength (display);
    }

    // JUCE's handler takes every queued event, and reads nothing more once the queue is empty.
    if (queued > 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (ConnectionNumber (display));
}

void DisplayEventDrain::timerCallback()
{
    dispatchQueuedEvents();
}

} // namespace platform
