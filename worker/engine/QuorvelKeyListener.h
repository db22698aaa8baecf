#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <string>

/** A key that went down or came up in a plug-in's editor window, as the page receives it. */
struct KeyDescription
{
    bool keyDown = false;           // true when the key went down, false when it came up
    std::string keyDescription;     // the key's name, modifiers first: "ctrl+alt+shift+s"
};

/** The name the page knows a key press by: "ctrl+" when the command modifier (Ctrl on Linux) is
    down, then "alt+", then "shift+", then the key's own name. Named keys get their fixed names
    ("arrowup", "tab", "f5", ...); a character key is that character, lower-cased, in UTF-8. A key
    code that is no character gets a name too, never raw bytes. */
std::string describeKey (const juce::KeyPress& key);

/** Forwards the keys pressed in a plug-in's editor window to the page: one key-down when a key
    goes down (the system's repeats are swallowed) and one key-up, under the same name, when it
    comes up again. Consumes every key press it sees.

    Added by the PluginWindow as a key listener; every call comes on the message thread.
*/
class QuorvelKeyListener : public juce::KeyListener
{
public:
    using KeyCallback = std::function<void (const KeyDescription&)>;
    using KeyDownQuery = std::function<bool (int keyCode)>;

    /** isKeyDown tells whether a key code is still held; the system's key state by default. */
    explicit QuorvelKeyListener (KeyCallback onKey, KeyDownQuery isKeyDown = juce::KeyPress::isKeyCurrentlyDown);

    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;
    bool keyStateChanged (bool isKeyDown, juce::Component* originatingComponent) override;

    /** Reports every held key as released, in key-code order, and forgets them all. */
    void releaseAllKeys();

private:
    std::map<int, std::string> heldKeys;   // key code -> the name sent when it went down
    KeyCallback onKey;
    KeyDownQuery isKeyDown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelKeyListener)
};
