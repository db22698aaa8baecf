#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <ostream>
#include <utility>
#include <vector>

/** What the placement of a new plug-in window needs to know about the screens. */
struct DisplayLayout
{
    /** The primary display's area without panels and docks, when there is a primary display. */
    std::optional<juce::Rectangle<int>> primaryUserArea;

    /** The whole area of every display. */
    std::vector<juce::Rectangle<int>> totalAreas;

    /** The layout of the displays JUCE knows about. Message thread. */
    static DisplayLayout ofDesktop();
};

/** Where a new plug-in window of the given size goes: at the requested top-left corner, or
    centred on the primary display's user area (at (40, 40) without a primary display); and at
    (40, 40) when the window's 20-pixel title strip would lie off every display. Writes what it
    tested to log, one line each: "Display rectangles:", every display's area of positive size,
    "Testing: " and the strip, "Result: " and 1 or 0; a rectangle is written "x,y wxh". */
juce::Point<int> placePluginWindow (std::optional<std::pair<int, int>> requestedPosition,
                                    juce::Point<int> windowSize,
                                    const DisplayLayout& displays,
                                    std::ostream& log);
