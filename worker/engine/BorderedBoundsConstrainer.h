#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A bounds constrainer for a window that lets a constrainer of its content decide: the
    window's bounds, less an extra border (its frame and the space around its content), are
    handed to the wrapped constrainer, and the border is added back to its answer. The edge
    that is not being dragged stays where it was. Without a wrapped constrainer it acts as a
    default constrainer.

    Lets a plug-in editor's own size limits and aspect ratio govern the window it sits in.
    Message thread only, like every constrainer.
*/
class BorderedBoundsConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    void checkBounds (juce::Rectangle<int>& bounds,
                      const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits,
                      bool isStretchingTop,
                      bool isStretchingLeft,
                      bool isStretchingBottom,
                      bool isStretchingRight) override;

    /** The content's constrainer, or nullptr when the content has none. */
    virtual juce::ComponentBoundsConstrainer* getWrappedConstrainer() const = 0;

    /** What lies between the window's bounds and the content's. */
    virtual juce::BorderSize<int> getAdditionalBorder() const = 0;
};
