#include "platform/JuceModalAlert.h"

#include "platform/HeldInput.h"
#include "platform/KeyRepeat.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <chrono>
#include <initializer_list>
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

/** The keys and buttons that were down when the alert began to take answers, each until it has
    been let go. A key held from before repeats, and the framework reports each repeat as a
    press; a button held from before ends in a release over the alert's button. Neither is the
    user's answer. */
class InputHeldFromBefore
{
public:
    /** Takes in what is down now: what this process has seen pressed, and what the server has
        down but this process has not seen yet (an event still on its way, or a press made for
        another window). */
    void start()
    {
        const auto handled = HeldInput::inHandledEvents();
        held = handled | server.now();
        seenHere = handled;
    }

    /** Forgets what has been let go since. A key or button this process saw held counts as let
        go once its events say so, in the order they came, so a repeat still on its way cannot
        slip through; one it never saw held (held for another window) once the server has it up. */
    void update()
    {
        const auto handled = HeldInput::inHandledEvents();
        std::optional<HeldInput> onServer;

        for (const auto input : { &HeldInput::returnKey, &HeldInput::escapeKey, &HeldInput::pointerButton })
        {
            if (! (held.*input))
                continue;

            if (handled.*input)
            {
                seenHere.*input = true;
                continue;
            }

            if (! (seenHere.*input))
            {
                if (! onServer.has_value())
                    onServer = server.now();

                if ((*onServer).*input)
                    continue;
            }

            held.*input = false;
        }
    }

    const HeldInput& stillHeld() const { return held; }
    bool isAnythingHeld() const { return held.returnKey || held.escapeKey || held.pointerButton; }

private:
    HeldInputOnTheServer server;
    HeldInput held, seenHere;
};
} // namespace

/** The alert's window. It answers at most once, and not before it is ready: the answer delay has
    passed since it was first painted. Only a press that begins once it is ready answers it.
    Afterwards it is hidden and waits for its owner to replace or destroy it. */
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
                button->onClick = [this, answer]
                {
                    if (pointerPressCounts)
                        answerWith (answer);
                };
            }
        }

        setEscapeKeyCancels (false);
        setButtonsEnabled (false);
        addMouseListener (&pressWatcher, true);
        startTimer (50);

        // The host is a tray program without a window of its own: nothing else would bring the
        // alert forward, and another program's window must not hide it.
        setAlwaysOnTop (true);
    }

    ~Window() override { removeMouseListener (&pressWatcher); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress (juce::KeyPress::returnKey))
        {
            if (! heldFromBefore.stillHeld().returnKey)
                answerWith (Answer::firstButton);
        }
        else if (key == juce::KeyPress (juce::KeyPress::escapeKey))
        {
            if (! heldFromBefore.stillHeld().escapeKey)
                answerWith (Answer::secondButton);
        }

        // Every other key is swallowed: nothing behind a modal alert may see it.
        return true;
    }

    // The framework calls this just before it hands on each press, and after each release.
    bool keyStateChanged (bool isKeyDown) override
    {
        if (ready)
            heldFromBefore.update();

        return juce::AlertWindow::keyStateChanged (isKeyDown);
    }

    void userTriedToCloseWindow() override { answerWith (Answer::secondButton); }

    // The tray's menu stays in reach: among other things it quits the program, which leaves the
    // question unanswered.
    bool canModalEventBeSentToComponent (const juce::Component* target) override
    {
        return dynamic_cast<const juce::SystemTrayIconComponent*> (target) != nullptr;
    }

    // The first paint is when the user can first see what a key or a click would answer.
    void paint (juce::Graphics& g) override
    {
        if (! readyFrom.has_value())
            readyFrom = Clock::now() + answerDelay;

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

    /** Follows the pointer's presses over the alert and its buttons, which see them first. */
    struct PressWatcher final : public juce::MouseListener
    {
        explicit PressWatcher (Window& w) : window (w) {}

        void mouseDown (const juce::MouseEvent&) override
        {
            window.updateHeldInput();
            window.pointerPressCounts = window.ready && ! window.heldFromBefore.stillHeld().pointerButton;
        }

        void mouseUp (const juce::MouseEvent&) override { window.updateHeldInput(); }
        void mouseMove (const juce::MouseEvent&) override { window.updateHeldInput(); }
        void mouseEnter (const juce::MouseEvent&) override { window.updateHeldInput(); }

        Window& window;
    };

    void timerCallback() override
    {
        if (ready)
        {
            updateHeldInput();

            if (! heldFromBefore.isAnythingHeld())
                stopTimer();

            return;
        }

        if (! readyFrom.has_value() || Clock::now() < *readyFrom)
            return;

        // What is down now was pressed before the alert could be seen for long enough.
        heldFromBefore.start();
        ready = true;
        setButtonsEnabled (true);
    }

    void updateHeldInput()
    {
        if (ready)
            heldFromBefore.update();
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
        if (onAnswer == nullptr || ! ready)
            return;

        auto callback = std::move (onAnswer);
        onAnswer = nullptr;

        exitModalState (0);
        setVisible (false);
        callback (answer);
    }

    AnswerCallback onAnswer;
    const std::chrono::milliseconds answerDelay;
    std::optional<Clock::time_point> readyFrom;   // set at the first paint
    bool ready = false;
    InputHeldFromBefore heldFromBefore;
    PressWatcher pressWatcher { *this };

    // Whether the pointer's latest press over the alert began once it was ready, with no button
    // held from before: only then does the release that ends it click a button.
    bool pointerPressCounts = false;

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

    // A held key then repeats as presses alone, so that its release, when it comes, is a real one.
    makeKeyRepeatDetectable();
}

bool JuceModalAlert::isShowing() const
{
    return window != nullptr && window->isWaitingForAnswer();
}

} // namespace platform
