/*
 * Checks, with a table of cases, the point placePluginWindow returns and the lines it logs. With
 * no request it centres the window in the primary user area; a requested point is kept only when a
 * strip as wide as the window and 20 high, placed there, overlaps a display, and otherwise 40,40
 * comes back. The log lists the display rectangles, the strip tested and its result as 1 or 0, so
 * each case checks both the answer and how it was reached.
 */
#include <gtest/gtest.h>

#include "worker/engine/PluginWindowPlacement.h"

#include <climits>
#include <string>

namespace
{

TEST (PluginWindowPlacement, CentresOnThePrimaryUserAreaOrTakesTheRequestWhenItsTitleStripIsOnADisplay)
{
    // Centring uses the user area, not the display: (1440 - 400) / 2 = 520 and (875 - 300) / 2 =
    // 287.5, rounded down to 287, while the strip is still tested against the full 1440x900
    // display.
    const DisplayLayout laptop { juce::Rectangle<int> (0, 0, 1440, 875), { { 0, 0, 1440, 900 } } };
    // The empty third display is expected to be left out of the logged rectangles.
    const DisplayLayout twoScreens { juce::Rectangle<int> (0, 25, 1920, 1055), { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 }, { 0, 0, 0, 0 } } };
    // With no primary user area there is nothing to centre on, so 40,40 itself is tested and
    // returned.
    const DisplayLayout noPrimary { std::nullopt, { { 0, 0, 800, 600 } } };

    struct Case
    {
        const char* name;
        DisplayLayout displays;
        std::optional<std::pair<int, int>> requested;
        juce::Point<int> windowSize;
        juce::Point<int> expected;
        std::string expectedLog;
    };

    // Edge strips decide by overlap, not contact: at x = 1440 the strip starts exactly where the
    // laptop display ends, so it fails; a 0-wide window gives an empty strip, which fails too.
    const Case cases[] = {
        { "centred, the user area's origin not added", laptop, std::nullopt, { 400, 300 }, { 520, 287 },
          "Display rectangles:\n0,0 1440x900\nTesting: 520,287 400x20\nResult: 1\n" },
        { "requested on the second screen", twoScreens, std::pair { 2000, 500 }, { 400, 300 }, { 2000, 500 },
          "Display rectangles:\n0,0 1920x1080\n1920,0 1280x1024\nTesting: 2000,500 400x20\nResult: 1\n" },
        { "title strip off every display", laptop, std::pair { 1500, 100 }, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: 1500,100 400x20\nResult: 0\n" },
        { "title strip just touching a display edge", laptop, std::pair { 1440, 0 }, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: 1440,0 400x20\nResult: 0\n" },
        { "partly overlapping a display", laptop, std::pair { -300, -10 }, { 400, 300 }, { -300, -10 },
          "Display rectangles:\n0,0 1440x900\nTesting: -300,-10 400x20\nResult: 1\n" },
        { "no primary display", noPrimary, std::nullopt, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 800x600\nTesting: 40,40 400x20\nResult: 1\n" },
        { "a window without width", laptop, std::pair { 10, 10 }, { 0, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: 10,10 0x20\nResult: 0\n" },
        // A page may ask for any int; the strip's far edges lie beyond it (UBSan watches).
        { "at the largest int", laptop, std::pair { INT_MAX, INT_MAX }, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: 2147483647,2147483647 400x20\nResult: 0\n" },
        { "at the smallest int", laptop, std::pair { INT_MIN, INT_MIN }, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: -2147483648,-2147483648 400x20\nResult: 0\n" },
        { "x at the largest int, y on the display", laptop, std::pair { INT_MAX, 10 }, { 400, 300 }, { 40, 40 },
          "Display rectangles:\n0,0 1440x900\nTesting: 2147483647,10 400x20\nResult: 0\n" },
        { "a display at the far edge of the int range", DisplayLayout { std::nullopt, { { INT_MAX - 1000, 0, 1000, 900 } } },
          std::pair { INT_MAX - 100, 10 }, { 400, 300 }, { INT_MAX - 100, 10 },
          "Display rectangles:\n2147482647,0 1000x900\nTesting: 2147483547,10 400x20\nResult: 1\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string log;
        // The log callback gets each line without its newline; adding one per call lets the whole
        // trace be compared as one string.
        EXPECT_EQ (placePluginWindow (c.requested, c.windowSize, c.displays, [&] (const std::string& line) { log += line + "\n"; }), c.expected);
        EXPECT_EQ (log, c.expectedLog);
    }
}

} // namespace
