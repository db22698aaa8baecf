// JUCE's window system and its display are only declared with the X headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/KeyRepeat.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace platform
{

void makeKeyRepeatDetectable()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

    if (windowSystem == nullptr || windowSystem->getDisplay() == nullptr)
        return;

    // The setting belongs to the connection it is made on: a display of our own would not
    // change what JUCE's windows receive.
    juce::XWindowSystemUtilities::ScopedXLock lock;
    Bool isSupported = False;
    XkbSetDetectableAutoRepeat (windowSystem->getDisplay(), True, &isSupported);
}

} // namespace platform
