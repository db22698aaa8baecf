#include "platform/HeldInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Only the key symbols: Xlib's own headers name an event KeyPress, which would hide juce::KeyPress.
#include <X11/keysym.h>

namespace platform
{

namespace
{
/** The framework names a key of the X keysym page 0xff00 by its low byte and the flag that its
    function keys carry; the keypad's Enter has no name of its own there. */
int frameworkCodeOf (int functionPageKey)
{
    return (functionPageKey & 0xff) | (juce::KeyPress::F1Key & ~0xff);
}
} // namespace

HeldInput HeldInput::inHandledEvents()
{
    return { juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey)
                 || juce::KeyPress::isKeyCurrentlyDown (frameworkCodeOf (XK_KP_Enter)),
             juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::escapeKey),
             juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() };
}

} // namespace platform
