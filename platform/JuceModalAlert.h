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

    Destroying this object closes an open alert without an answer. Message thread only.
*/
class JuceModalAlert final : public ModalAlert
{
public:
    JuceModalAlert();
    ~JuceModalAlert() override;

    void show (Content content, AnswerCallback onAnswer) override;

    /** True while an alert waits for its answer. */
    bool isShowing() const;

private:
    class Window;
    std::unique_ptr<Window> window;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JuceModalAlert)
};

} // namespace platform
