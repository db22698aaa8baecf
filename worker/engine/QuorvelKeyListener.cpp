/*
 * Turns JUCE key presses into the page's key names and tracks held keys, so that each key gets one
 * key-down and one key-up. describeKey builds the modifier prefix, then asks nameOfKeyCode, which
 * tries the named-key table, then the function keys, then the character itself. keyPressed records
 * each new key code with the name it sent. keyStateChanged polls isKeyDown for every held code and
 * reports the ones that came up. releaseAllKeys flushes all of them.
 */
#include "worker/engine/QuorvelKeyListener.h"

#include <utility>
#include <vector>

namespace
{

/** The fixed name of a key without a character of its own, or nullptr. JUCE's key codes
    differ between platforms, so the table compares with its constants rather than numbers. */
const char* nameOfNamedKey (int keyCode)
{
    using K = juce::KeyPress;

    const std::pair<int, const char*> namedKeys[] = {
        { K::upKey, "arrowup" },           { K::downKey, "arrowdown" },
        { K::leftKey, "arrowleft" },       { K::rightKey, "arrowright" },
        { K::deleteKey, "delete" },        { K::tabKey, "tab" },
        { K::returnKey, "return" },        { K::escapeKey, "escape" },
        { K::spaceKey, " " },              { K::backspaceKey, "backspace" },
        { K::homeKey, "home" },            { K::endKey, "end" },
        { K::pageUpKey, "pageup" },        { K::pageDownKey, "pagedown" },
        { K::insertKey, "insert" },
        { K::numberPad0, "0" }, { K::numberPad1, "1" }, { K::numberPad2, "2" }, { K::numberPad3, "3" },
        { K::numberPad4, "4" }, { K::numberPad5, "5" }, { K::numberPad6, "6" }, { K::numberPad7, "7" },
        { K::numberPad8, "8" }, { K::numberPad9, "9" },
        { K::numberPadAdd, "+" },          { K::numberPadSubtract, "-" },
        { K::numberPadMultiply, "*" },     { K::numberPadDivide, "/" },
        { K::numberPadSeparator, "," },    { K::numberPadDecimalPoint, "." },
        { K::numberPadEquals, "=" },       { K::numberPadDelete, "delete" },
        { K::playKey, "play" },            { K::stopKey, "stop" },
        { K::fastForwardKey, "fastforward" }, { K::rewindKey, "rewind" },
    };

    // This is a linear search, and the first matching constant wins, so a code shared by two
    // entries gets the earlier name.
    for (const auto& [code, name] : namedKeys)
        if (code == keyCode)
            return name;

    return nullptr;
}

std::string nameOfFunctionKey (int keyCode)
{
    const int functionKeys[] = {
        juce::KeyPress::F1Key,  juce::KeyPress::F2Key,  juce::KeyPress::F3Key,  juce::KeyPress::F4Key,
        juce::KeyPress::F5Key,  juce::KeyPress::F6Key,  juce::KeyPress::F7Key,  juce::KeyPress::F8Key,
        juce::KeyPress::F9Key,  juce::KeyPress::F10Key, juce::KeyPress::F11Key, juce::KeyPress::F12Key,
        juce::KeyPress::F13Key, juce::KeyPress::F14Key, juce::KeyPress::F15Key, juce::KeyPress::F16Key,
        juce::KeyPress::F17Key, juce::KeyPress::F18Key, juce::KeyPress::F19Key, juce::KeyPress::F20Key,
        juce::KeyPress::F21Key, juce::KeyPress::F22Key, juce::KeyPress::F23Key, juce::KeyPress::F24Key,
        juce::KeyPress::F25Key, juce::KeyPress::F26Key, juce::KeyPress::F27Key, juce::KeyPress::F28Key,
        juce::KeyPress::F29Key, juce::KeyPress::F30Key, juce::KeyPress::F31Key, juce::KeyPress::F32Key,
        juce::KeyPress::F33Key, juce::KeyPress::F34Key, juce::KeyPress::F35Key,
    };

    // The name comes from the index, not the constant: F5Key sits at i = 4 and gives "f5". An
    // empty result means the code is not a function key.
    for (std::size_t i = 0; i < std::size (functionKeys); ++i)
        if (functionKeys[i] == keyCode)
            return "f" + std::to_string (i + 1);

    return {};
}

bool isCharacter (int keyCode)
{
    // Accepts any Unicode scalar value: 0 to 0x10FFFF, without the UTF-16 surrogate range, which
    // cannot be encoded on its own.
    return keyCode >= 0 && keyCode <= 0x10FFFF && ! (keyCode >= 0xD800 && keyCode <= 0xDFFF);
}

std::string nameOfKeyCode (int keyCode)
{
    if (const auto* name = nameOfNamedKey (keyCode))
        return name;

    if (auto name = nameOfFunctionKey (keyCode); ! name.empty())
        return name;

    // On Linux the keys without a character carry a flag bit far above the character range;
    // written as a character they would be bytes that are not UTF-8.
    if (! isCharacter (keyCode))
        return "unidentified";

    // Only ASCII A to Z are lower-cased, so 'S' becomes "s", while other letters keep their case.
    const auto character = (keyCode >= 'A' && keyCode <= 'Z') ? keyCode - 'A' + 'a' : keyCode;
    return juce::String::charToString (static_cast<juce::juce_wchar> (character)).toStdString();
}

} // namespace

std::string describeKey (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    std::string name;

    // The command modifier is Ctrl on Linux and Command on macOS: either way the page's "ctrl".
    if (modifiers.isCommandDown())
        name += "ctrl+";

    if (modifiers.isAltDown())
        name += "alt+";

    if (modifiers.isShiftDown())
        name += "shift+";

    return name + nameOfKeyCode (key.getKeyCode());
}

QuorvelKeyListener::QuorvelKeyListener (KeyCallback onKeyToUse, KeyDownQuery isKeyDownToUse)
    : onKey (std::move (onKeyToUse)), isKeyDown (std::move (isKeyDownToUse))
{
}

bool QuorvelKeyListener::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto keyCode = key.getKeyCode();

    // A code that is already held is a system repeat, consumed without sending a second key-down.
    if (heldKeys.count (keyCode) != 0)
        return true;

    auto name = describeKey (key);
    onKey (KeyDescription { true, name });
    // The name is stored after the callback, exactly as it was sent, so the key-up reports the
    // same name even if the modifiers have changed by then.
    heldKeys.emplace (keyCode, std::move (name));
    return true;
}

bool QuorvelKeyListener::keyStateChanged (bool, juce::Component*)
{
    // The codes are collected first and erased afterwards, so the map is never changed while it is
    // being iterated. std::map delivers the key-ups in key-code order.
    std::vector<int> released;

    for (const auto& [keyCode, name] : heldKeys)
        if (! isKeyDown (keyCode))
            released.push_back (keyCode);

    for (auto keyCode : released)
    {
        const auto held = heldKeys.find (keyCode);
        auto name = std::move (held->second);
        heldKeys.erase (held);
        onKey (KeyDescription { false, std::move (name) });
    }

    // The state change is consumed only when some held key was reported released.
    return ! released.empty();
}

void QuorvelKeyListener::releaseAllKeys()
{
    // The map is emptied before any callback runs, so a callback that reaches this listener again
    // finds no keys held.
    auto keys = std::exchange (heldKeys, {});

    for (auto& [keyCode, name] : keys)
        onKey (KeyDescription { false, std::move (name) });
}
