#pragma once

#include "platform/ModalAlert.h"

#include <memory>

namespace platform
{

/** The modal alert as a JUCE alert window built by hand, with exactly the two buttons and the
    keys Return and Escape. JUCE's stock two-button alert would also give each button the first
    letter of its text as a shortcut, and would let Return press whichever button holds the
    keyboard focus; neither happens here. Closing the window through the window manager counts
    as the second, cancelling answer.

    The alert takes the keyboard when it appears, so a key the user meant for another window could
    answer it. It therefore answers nothing, by key, click or close, until it has been on screen
    (painted) for answerDelayMs; its buttons stay disabled until then. From then on only a press
    that begins then answers: a key or pointer button that was down at that moment (as the
    display server or this process's events have it) answers nothing, its repeats included, until
    it has been let go.

    Its modal state lets events through to the program's tray icon, so the tray's menu (Quit
    among its items) can be used while the alert waits.

    Destroying this object closes an open alert without an answer. Message thread only.
*/
class JuceModalAlert final : public ModalAlert
{
public:
    static constexpr int defaultAnswerDelayMs = 1000;

    explicit JuceModalAlert (int answerDelayMs = defaultAnswerDelayMs);
    ~JuceModalAlert() override;

    /** True when the framework has a display to put the window on. */
    bool canBeShown() const override;

    void show (Content content, AnswerCallback onAnswer) override;

    /** True while an alert waits for its answer. */
    bool isShowing() const;

private:
    class Window;
    const int answerDelayMs;
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceModalAlert)
};

} // namespace platform
