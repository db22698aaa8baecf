/*
 * Chooses the top-left corner for a new plug-in window's client area. DisplayLayout::ofDesktop
 * snapshots JUCE's displays on the message thread. placePluginWindow takes that snapshot and picks
 * either the requested position or a centred one. It keeps that choice only if the strip of
 * titleStripHeight pixels along the window's top overlaps some display; otherwise it returns
 * fallbackPosition. Each step is handed to logLine so that a placement can be traced afterwards.
 */
#include "worker/engine/PluginWindowPlacement.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdint>

namespace
{

constexpr int titleStripHeight = 20;
const juce::Point<int> fallbackPosition { 40, 40 };

std::string describe (const juce::Rectangle<int>& area)
{
    return std::to_string (area.getX()) + "," + std::to_string (area.getY()) + " "
         + std::to_string (area.getWidth()) + "x" + std::to_string (area.getHeight());
}

bool hasPositiveSize (const juce::Rectangle<int>& area)
{
    return area.getWidth() > 0 && area.getHeight() > 0;
}

/** Whether two rectangles share an area of positive size. Their edges are computed in 64 bits:
    a position from a page may lie anywhere in the int range, where x + width overflows. */
bool overlap (const juce::Rectangle<int>& first, const juce::Rectangle<int>& second)
{
    const auto overlapAlong = [] (std::int64_t start1, std::int64_t length1, std::int64_t start2, std::int64_t length2)
    {
        // Touching edges do not count: the spans [0,100) and [100,200) give a min of 100 and a max
        // of 100, and 100 > 100 is false.
        return std::min (start1 + length1, start2 + length2) > std::max (start1, start2);
    };

    return overlapAlong (first.getX(), first.getWidth(), second.getX(), second.getWidth())
        && overlapAlong (first.getY(), first.getHeight(), second.getY(), second.getHeight());
}

} // namespace

DisplayLayout DisplayLayout::ofDesktop()
{
    DisplayLayout layout;
    const auto& displays = juce::Desktop::getInstance().getDisplays();

    if (const auto* primary = displays.getPrimaryDisplay())
        layout.primaryUserArea = primary->userArea;

    for (const auto& display : displays.displays)
        layout.totalAreas.push_back (display.totalArea);

    return layout;
}

juce::Point<int> placePluginWindow (std::optional<std::pair<int, int>> requestedPosition,
                                    juce::Point<int> windowSize,
                                    const DisplayLayout& displays,
                                    const std::function<void (const std::string&)>& logLine)
{
    auto position = fallbackPosition;

    // A requested position wins even when there is a primary display. Centring uses only the user
    // area's size: a 1920x1040 area and an 800x600 window give (560, 220).
    if (requestedPosition)
        position = { requestedPosition->first, requestedPosition->second };
    else if (displays.primaryUserArea)
        position = { (displays.primaryUserArea->getWidth() - windowSize.x) / 2,
                     (displays.primaryUserArea->getHeight() - windowSize.y) / 2 };

    logLine ("Display rectangles:");

    for (const auto& area : displays.totalAreas)
        if (hasPositiveSize (area))
            logLine (describe (area));

    const juce::Rectangle<int> titleStrip { position.x, position.y, windowSize.x, titleStripHeight };
    logLine ("Testing: " + describe (titleStrip));

    bool isOnADisplay = false;

    // A window of zero or negative width has an empty strip, so it counts as off every display and
    // gets the fallback.
    if (titleStrip.getWidth() > 0)
        for (const auto& area : displays.totalAreas)
            isOnADisplay = isOnADisplay || (hasPositiveSize (area) && overlap (area, titleStrip));

    logLine (isOnADisplay ? "Result: 1" : "Result: 0");

    return isOnADisplay ? position : fallbackPosition;
}
