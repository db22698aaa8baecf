#include "platform/JuceModalAlert.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <optional>

namespace platform
{

namespace
{
constexpr int firstButtonCode = 1;
constexpr int secondButtonCode = 2;

juce::String headingOf (const juce::String& messageText)
{
    return messageText.upToFirstOccurrenceOf ("\n\n", false, false);
}

juce::String bodyOf (const juce::String& messageText)
{
    return messageText.fromFirstOccurrenceOf ("\n\n", false, false);
}
} // namespace

/** The alert's window. It answers at most once, and not before the answer delay has passed since
    it was first painted; afterwards it is hidden and waits for its owner to replace or destroy it. */
class JuceModalAlert::Window final : public juce::AlertWindow,
                                     private juce::Timer
{
public:
    Window (const Content& content, AnswerCallback callback, int answerDelayMs)
        : juce::AlertWindow (headingOf (content.messageText), bodyOf (content.messageText), juce::MessageBoxIconType::WarningIcon),
          onAnswer (std::move (callback)),
          answerDelay (answerDelayMs)
    {
        // No key shortcuts on the buttons: keyPressed() below is the only way in by keyboard.
        addButton (content.firstButton, firstButtonCode);
        addButton (content.secondButton, secondButtonCode);

        for (auto* child : getChildren())
        {
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
            {
                // A focused button would take Return for itself, even the cancelling one.
                button->setWantsKeyboardFocus (false);
                const auto answer = button->getCommandID() == firstButtonCode ? Answer::firstButton : Answer::secondButton;
                button->onClick = [this, answer] { answerWith (answer); };
            }
        }

        setEscapeKeyCancels (false);

        if (answerDelay.count() > 0)
        {
            setButtonsEnabled (false);
            startTimer (50);
        }

        // The host is a tray program without a window of its own: nothing else would bring the
        // alert forward, and another program's window must not hide it.
        setAlwaysOnTop (true);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress (juce::KeyPress::returnKey))
            answerWith (Answer::firstButton);
        else if (key == juce::KeyPress (juce::KeyPress::escapeKey))
            answerWith (Answer::secondButton);

        // Every other key is swallowed: nothing behind a modal alert may see it.
        return true;
    }

    void userTriedToCloseWindow() override { answerWith (Answer::secondButton); }

    // The first paint is when the user can first see what a key or a click would answer.
    void paint (juce::Graphics& g) override
    {
        if (! answersFrom.has_value())
            answersFrom = Clock::now() + answerDelay;

        juce::AlertWindow::paint (g);
    }

    bool isWaitingForAnswer() const { return onAnswer != nullptr; }

    /** Closes the alert without an answer. */
    void dismiss()
    {
        onAnswer = nullptr;
        exitModalState (0);
        setVisible (false);
    }

private:
    using Clock = std::chrono::steady_clock;

    bool acceptsAnswers() const { return answersFrom.has_value() && Clock::now() >= *answersFrom; }

    void timerCallback() override
    {
        if (! acceptsAnswers())
            return;

        stopTimer();
        setButtonsEnabled (true);
    }

    void setButtonsEnabled (bool enabled)
    {
        for (auto* child : getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                button->setEnabled (enabled);
    }

    void answerWith (Answer answer)
    {
        // Too early: the input was most likely meant for the window that had the keyboard before.
        if (onAnswer == nullptr || ! acceptsAnswers())
            return;

        auto callback = std::move (onAnswer);
        onAnswer = nullptr;

        exitModalState (0);
        setVisible (false);
        callback (answer);
    }

    AnswerCallback onAnswer;
    const std::chrono::milliseconds answerDelay;
    std::optional<Clock::time_point> answersFrom;   // set at the first paint

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Window)
};

JuceModalAlert::JuceModalAlert (int delayMs) : answerDelayMs (delayMs) {}

JuceModalAlert::~JuceModalAlert() = default;

bool JuceModalAlert::canBeShown() const
{
    // Without a display the framework has no screen to measure, and making the window would crash.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void JuceModalAlert::show (Content content, AnswerCallback onAnswer)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The previous window may be the one whose answer led here, still inside its button's click
    // handler: it goes once that handler has returned.
    if (window != nullptr)
    {
        window->dismiss();
        juce::MessageManager::callAsync ([previous = std::shared_ptr<Window> (std::move (window))] {});
    }

    window = std::make_unique<Window> (content, std::move (onAnswer), answerDelayMs);
    window->enterModalState (true, nullptr, false);
    window->toFront (true);
    juce::Process::makeForegroundProcess();
}

bool JuceModalAlert::isShowing() const
{
    return window != nullptr && window->isWaitingForAnswer();
}

} // namespace platform
