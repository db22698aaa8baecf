/*
 * Checks describeKey's names for key presses and how QuorvelKeyListener turns presses and
 * key-state changes into one down and one up per key. The listener is built with a sink for each
 * KeyDescription and a query for whether a key code is still held; the fixture answers that query
 * from its keysDown set, so a test releases a key by editing the set before calling
 * keyStateChanged. A key keeps the name it went down with, and releases come out in key-code
 * order.
 */
#include <gtest/gtest.h>

#include "worker/engine/QuorvelKeyListener.h"

#include <set>

namespace
{

using Mods = juce::ModifierKeys;

// Modifiers always come out as ctrl, alt, shift before the key, whatever order the flags were set
// in, and letters are lower-cased.
TEST (DescribeKey, NamesKeysWithTheirModifiersInAFixedOrder)
{
    struct Case
    {
        const char* name;
        juce::KeyPress key;
        std::string expected;
    };

    const Case cases[] = {
        { "letter", juce::KeyPress ('A'), "a" },
        { "lower-case letter code", juce::KeyPress ('s'), "s" },
        { "command is ctrl", juce::KeyPress ('S', Mods::commandModifier, 0), "ctrl+s" },
        { "all three in order", juce::KeyPress ('A', Mods (Mods::shiftModifier | Mods::altModifier | Mods::commandModifier), 0), "ctrl+alt+shift+a" },
        { "digit", juce::KeyPress ('7'), "7" },
        { "punctuation", juce::KeyPress ('!', Mods::shiftModifier, 0), "shift+!" },
        { "non-ASCII character in UTF-8", juce::KeyPress (0xE9), "\xC3\xA9" },
        { "capital non-ASCII letter unchanged", juce::KeyPress (0xC9), "\xC3\x89" },
        { "up", juce::KeyPress (juce::KeyPress::upKey), "arrowup" },
        { "down", juce::KeyPress (juce::KeyPress::downKey), "arrowdown" },
        { "left", juce::KeyPress (juce::KeyPress::leftKey), "arrowleft" },
        { "right", juce::KeyPress (juce::KeyPress::rightKey), "arrowright" },
        { "delete", juce::KeyPress (juce::KeyPress::deleteKey), "delete" },
        { "tab", juce::KeyPress (juce::KeyPress::tabKey), "tab" },
        { "return", juce::KeyPress (juce::KeyPress::returnKey), "return" },
        { "escape", juce::KeyPress (juce::KeyPress::escapeKey), "escape" },
        { "space", juce::KeyPress (juce::KeyPress::spaceKey), " " },
        { "backspace", juce::KeyPress (juce::KeyPress::backspaceKey), "backspace" },
        { "number pad 5", juce::KeyPress (juce::KeyPress::numberPad5), "5" },
        { "number pad add", juce::KeyPress (juce::KeyPress::numberPadAdd), "+" },
        { "number pad separator", juce::KeyPress (juce::KeyPress::numberPadSeparator), "," },
        { "number pad delete", juce::KeyPress (juce::KeyPress::numberPadDelete), "delete" },
        { "function key", juce::KeyPress (juce::KeyPress::F5Key, Mods::shiftModifier, 0), "shift+f5" },
        { "last function key", juce::KeyPress (juce::KeyPress::F35Key), "f35" },
        { "page down", juce::KeyPress (juce::KeyPress::pageDownKey), "pagedown" },
        { "media key", juce::KeyPress (juce::KeyPress::playKey), "play" },
        { "unknown code above the character range", juce::KeyPress (0x10000FEE), "unidentified" },
        { "surrogate", juce::KeyPress (0xD800), "unidentified" },
    };

    // SCOPED_TRACE names the failing row, since every case shares one assertion.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (describeKey (c.key), c.expected);
    }
}

// These keys have no row in the table above; each must still get a non-empty UTF-8 name other than
// the fallback "unidentified".
TEST (DescribeKey, EveryNamedKeyGivesValidUtf8)
{
    const int codes[] = { juce::KeyPress::homeKey, juce::KeyPress::endKey, juce::KeyPress::insertKey, juce::KeyPress::F1Key,
                          juce::KeyPress::F12Key, juce::KeyPress::stopKey, juce::KeyPress::rewindKey, juce::KeyPress::fastForwardKey };

    for (auto code : codes)
    {
        const auto name = describeKey (juce::KeyPress (code));
        EXPECT_FALSE (name.empty());
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (name.data(), int (name.size()))) << name;
        EXPECT_NE (name, "unidentified") << code;
    }
}

class QuorvelKeyListenerTest : public ::testing::Test
{
protected:
    // The second callback stands in for the keyboard's held state, so the listener sees exactly
    // what the test puts in keysDown.
    QuorvelKeyListener listener {
        [this] (const KeyDescription& key) { events.push_back ((key.keyDown ? "down " : "up ") + key.keyDescription); },
        [this] (int keyCode) { return keysDown.count (keyCode) != 0; }
    };

    std::vector<std::string> events;
    std::set<int> keysDown;
};

TEST_F (QuorvelKeyListenerTest, AHeldKeyGivesOneDownAndOneUpUnderTheNameItWentDownWith)
{
    const juce::KeyPress ctrlS ('S', Mods::commandModifier, 0);
    keysDown.insert ('S');

    // Only the first press of a held code is reported; the repeats and the same key without ctrl
    // add nothing, and its up still says ctrl+s.
    EXPECT_TRUE (listener.keyPressed (ctrlS, nullptr));
    EXPECT_TRUE (listener.keyPressed (ctrlS, nullptr));          // the system's repeats
    EXPECT_TRUE (listener.keyPressed (juce::KeyPress ('S'), nullptr));
    // A key going down does not release anything, so nothing is reported and false comes back.
    EXPECT_FALSE (listener.keyStateChanged (true, nullptr));     // still held

    keysDown.clear();
    // True here because one release was reported; the next call finds nothing held and returns
    // false.
    EXPECT_TRUE (listener.keyStateChanged (false, nullptr));
    EXPECT_FALSE (listener.keyStateChanged (false, nullptr));

    EXPECT_EQ (events, (std::vector<std::string> { "down ctrl+s", "up ctrl+s" }));
}

TEST_F (QuorvelKeyListenerTest, ReleasesOnlyTheKeysThatCameUpInKeyCodeOrder)
{
    // Pressed as B, up, A, and the expected order shows releases follow key codes ('A' before
    // 'B'), not press order.
    keysDown = { 'B', 'A', juce::KeyPress::upKey };

    for (auto code : { int ('B'), juce::KeyPress::upKey, int ('A') })
        listener.keyPressed (juce::KeyPress (code), nullptr);

    keysDown = { juce::KeyPress::upKey };
    listener.keyStateChanged (false, nullptr);

    // The first call releases the one key still held, the up arrow; the second finds nothing held
    // and adds no events.
    listener.releaseAllKeys();
    listener.releaseAllKeys();

    EXPECT_EQ (events, (std::vector<std::string> { "down b", "down arrowup", "down a", "up a", "up b", "up arrowup" }));
}

} // namespace
