/*
 * Fits a window's bounds to its content's constrainer: the extra border is taken off the proposed
 * and previous bounds, the wrapped constrainer adjusts the content-sized rectangle, and the border
 * is added back. Afterwards the edge opposite each dragged edge is pinned to where it was before.
 */
#include "worker/engine/BorderedBoundsConstrainer.h"

void BorderedBoundsConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                             const juce::Rectangle<int>& previousBounds,
                                             const juce::Rectangle<int>& limits,
                                             bool isStretchingTop,
                                             bool isStretchingLeft,
                                             bool isStretchingBottom,
                                             bool isStretchingRight)
{
    auto* wrapped = getWrappedConstrainer();

    if (wrapped == nullptr)
    {
        juce::ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits,
                                                       isStretchingTop, isStretchingLeft,
                                                       isStretchingBottom, isStretchingRight);
        return;
    }

    const auto border = getAdditionalBorder();
    // Kept so the top-left corner can be restored after the wrapped constrainer has moved the
    // rectangle.
    const auto requested = bounds;

    bounds = border.subtractedFrom (bounds);
    wrapped->checkBounds (bounds, border.subtractedFrom (previousBounds), limits,
                          isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
    // Only the size comes from the wrapped answer; the checks below then move the rectangle to
    // anchor the undragged edges.
    bounds = border.addedTo (bounds).withPosition (requested.getPosition());

    // The wrapped constrainer may have changed the size; keep the edge opposite the one being
    // dragged in place so the window does not creep.
    if (isStretchingTop && ! isStretchingBottom)
        bounds = bounds.withBottomY (previousBounds.getBottom());

    // Dragging only the bottom edge: the top stays at previousBounds.getY(), so any size change
    // shows at the bottom.
    if (! isStretchingTop && isStretchingBottom)
        bounds = bounds.withY (previousBounds.getY());

    if (isStretchingLeft && ! isStretchingRight)
        bounds = bounds.withRightX (previousBounds.getRight());

    if (! isStretchingLeft && isStretchingRight)
        bounds = bounds.withX (previousBounds.getX());
}
