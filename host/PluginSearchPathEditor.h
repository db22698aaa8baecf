#pragma once

#include "host/SearchPathSettings.h"
#include "platform/DisplayEventDrain.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The "Edit Plugin Search Paths" window. It edits the search paths in place and calls onChange
    after every change, so that they are stored; its close button calls onClose, after which the
    owner destroys the window.

    The host makes at most one at a time, from the tray menu. Message thread.
*/
class PluginSearchPathEditor : public juce::DocumentWindow,
                               private juce::Timer
{
public:
    static constexpr const char* windowTitle = "Edit Plugin Search Paths";
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 380;

    /** Both run on the message thread. */
    struct Callbacks
    {
        /** From the window's own close button: the window must not be used after it returns. */
        std::function<void()> onClose;

        /** After every change of the search paths. */
        std::function<void()> onChange;
    };

    PluginSearchPathEditor (Callbacks callbacks, SearchPathMembers hostSearchPaths);
    ~PluginSearchPathEditor() override;

    void closeButtonPressed() override;

    /** Raises the window and gives it the keyboard focus, also when the window manager has not
        mapped the new window yet. */
    void bringToFrontWithFocus();

    /** Where the window opens: centred on the primary display's usable size, counted from the
        desktop's origin; (20, 20) with no primary display. */
    static juce::Point<int> initialPosition();

private:
    void timerCallback() override;

    const std::function<void()> onClose;

    int focusRequestsLeft = 0;

    /** The window's frame and moves reach it even when a round trip left their notices queued. */
    platform::DisplayEventDrain displayEventDrain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSearchPathEditor)
};
