#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace platform
{

/** A warning that puts a question to the user with two answers. It stays on top of every other
    window and blocks the program's own windows until it is answered, all but the program's
    tray icon, whose menu stays in reach. The first button is the default answer, chosen with
    Return; the second cancels, chosen with Escape. No other key answers it: a letter typed by
    chance must never stand for a choice. Nor does input that comes in its first moment on
    screen, when it was most likely meant for another window, nor a key or button that was
    already down then (a held Return repeats, but its repeats are not the user's answer).

    Message thread only. show() returns at once; the answer comes later.
*/
class ModalAlert
{
public:
    enum class Answer { firstButton, secondButton };
    using AnswerCallback = std::function<void (Answer)>;

    struct Content
    {
        /** Paragraphs separated by an empty line; the first is the alert's heading. */
        juce::String messageText;
        juce::String firstButton;
        juce::String secondButton;
    };

    virtual ~ModalAlert() = default;

    /** False where no alert can be shown at all, as on a system without a display; show() must
        not be called then. */
    virtual bool canBeShown() const = 0;

    /** Shows the alert. onAnswer is called once, on the message thread, when the user chose an
        answer. It is never called for an alert that goes without one: an alert destroyed with
        its owner when the program quits, or replaced by the next show(). */
    virtual void show (Content content, AnswerCallback onAnswer) = 0;
};

} // namespace platform
