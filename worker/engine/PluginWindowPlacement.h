#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <optional>
#include <string>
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
    (40, 40) when the window's 20-pixel title strip would lie off every display. Hands what it
    tested to logLine, one line each, without its line end: "Display rectangles:", every
    display's area of positive size, "Testing: " and the strip, "Result: " and 1 or 0; a
    rectangle is written "x,y wxh". */
juce::Point<int> placePluginWindow (std::optional<std::pair<int, int>> requestedPosition,
                                    juce::Point<int> windowSize,
                                    const DisplayLayout& displays,
                                    const std::function<void (const std::string&)>& logLine);
