#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "platform/DisplayEventDrain.h"
#include "worker/engine/BorderedBoundsConstrainer.h"
#include "worker/engine/PluginWindowOwner.h"
#include "worker/engine/QuorvelKeyListener.h"

#include <optional>
#include <utility>

/** The native window in which a worker shows its plug-in's editor, named after the plug-in,
    with a minimise and a close button. It is always-on-top from birth, so that showing it on top
    never makes JUCE rebuild the native window; the ConnectionWorker decides when it is visible.
    It reports its placement and its moves on screen to its owner, as the top-left corner of its
    client area (where a position asked for puts it), forwards keys to the key listener (and
    releases the held ones when it loses the keyboard), and tells its owner when its close button
    is pressed.

    Made, used and destroyed on the message thread; the owner and the key listener outlive it.
*/
class PluginWindow : public juce::DocumentWindow
{
public:
    /** Creates the plug-in's editor and places the window at the position, or centred on the
        primary display. A plug-in without an editor leaves the window empty and unplaced, and a
        closeEditor task is posted to remove it again. */
    PluginWindow (juce::AudioProcessor& processor, PluginWindowOwner& owner, QuorvelKeyListener& keyListener,
                  std::optional<std::pair<int, int>> position);
    ~PluginWindow() override;

    float getDesktopScaleFactor() const override { return 1.0f; }
    void focusLost (FocusChangeType cause) override;
    void moved() override;
    void closeButtonPressed() override;
    void activeWindowStatusChanged() override;
    void broughtToFront() override;

    /** Shows the window above ordinary windows and brings it forward. */
    void showOnTop();

    /** Asks the window manager to keep the window above, without rebuilding it. */
    void keepAbove();

private:
    /** Lets the editor's own constrainer rule the window's size, the window's frame aside. */
    class DecoratorConstrainer : public BorderedBoundsConstrainer
    {
    public:
        explicit DecoratorConstrainer (PluginWindow& windowToServe) : window (windowToServe) {}

        juce::ComponentBoundsConstrainer* getWrappedConstrainer() const override;
        juce::BorderSize<int> getAdditionalBorder() const override;

    private:
        PluginWindow& window;
    };

    void placeWindow (std::optional<std::pair<int, int>> position);

    juce::AudioProcessor* processor;
    PluginWindowOwner& owner;
    QuorvelKeyListener& keyListener;
    DecoratorConstrainer decoratorConstrainer;

    /** Where the window's client area is, or goes when the window is shown. */
    juce::Point<int> placeOnScreen;

    /** The window's moves and frame reach it even when a round trip left their notices queued. */
    platform::DisplayEventDrain displayEventDrain;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
