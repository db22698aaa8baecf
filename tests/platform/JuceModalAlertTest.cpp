#include "platform/JuceModalAlert.h"

#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using support::runMessageLoopUntil;
using Answer = platform::ModalAlert::Answer;

constexpr const char* heading = "Load settings from an unknown source";
constexpr const char* body = "Only go on when you trust where they came from.";

platform::ModalAlert::Content content()
{
    return { juce::String (heading) + "\n\n" + body, "Trust", "Do Not Trust" };
}

/** Alerts on a private desktop with a window manager, answered through the X server. */
class JuceModalAlertTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ (desktop.failure(), ""); }

    /** Runs an X tool while the message loop goes on, so that the window manager never waits on
        this process while this process waits on the tool. */
    static void runWhileDispatching (const juce::StringArray& command)
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (command, 0));
        runMessageLoopUntil ([&] { return ! tool.isRunning(); });
    }

    static std::vector<juce::AlertWindow*> alertsOnScreen()
    {
        std::vector<juce::AlertWindow*> alerts;
        auto& screen = juce::Desktop::getInstance();

        for (int i = 0; i < screen.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (screen.getComponent (i)); alert != nullptr && alert->isVisible())
                alerts.push_back (alert);

        return alerts;
    }

    /** Shows an alert and waits until the window manager has given it the keyboard and the
        alert takes answers: it enables its buttons then. */
    void showAndWaitForFocus()
    {
        answers.clear();
        alert.show (content(), [this] (Answer answer) { answers.push_back (answer); });
        runMessageLoopUntil ([] {
            const auto windows = PrivateDesktop::windowsTitled (heading);
            return windows.size() == 1 && PrivateDesktop::run ("xdotool getactivewindow 2>/dev/null") == windows[0] + "\n";
        });
        runMessageLoopUntil ([] {
            const auto alerts = alertsOnScreen();
            return alerts.size() == 1 && std::all_of (alerts[0]->getChildren().begin(), alerts[0]->getChildren().end(),
                                                      [] (auto* child) { return dynamic_cast<juce::TextButton*> (child) == nullptr || child->isEnabled(); });
        });
        runMessageLoopUntil ([] { return false; }, 100ms);
    }

    /** Types the keys, then waits for an answer: as long as a loaded window manager may take to
        pass its close on where one is expected, a moment where none is. */
    void pressKeys (const std::string& keys, bool answerExpected = false)
    {
        auto command = juce::StringArray::fromTokens (juce::String (keys), false);
        command.insert (0, "key");
        command.insert (0, "xdotool");
        runWhileDispatching (command);
        runMessageLoopUntil ([this] { return ! answers.empty(); }, answerExpected ? 10000ms : 300ms);
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    juce::ScopedJuceInitialiser_GUI juce;

    // The shortest delay before the first answer, which has a test of its own: these tests are
    // about which input answers, not when. An alert takes no answer before its first paint, which
    // comes late on a busy machine; with a delay it enables its buttons once it takes answers.
    platform::JuceModalAlert alert { 1 };
    std::vector<Answer> answers;
};

TEST_F (JuceModalAlertTest, AWarningWithTheHeadingAndExactlyTheTwoButtonsStaysOnTop)
{
    showAndWaitForFocus();

    const auto alerts = alertsOnScreen();
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0]->getName(), heading);
    EXPECT_EQ (alerts[0]->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_TRUE (alerts[0]->isAlwaysOnTop());
    EXPECT_TRUE (alerts[0]->isCurrentlyModal());
    EXPECT_EQ (PrivateDesktop::windowsTitled (heading).size(), 1u);

    std::vector<juce::String> buttonTexts;

    for (auto* child : alerts[0]->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttonTexts.push_back (button->getButtonText());

    EXPECT_EQ (buttonTexts, (std::vector<juce::String> { "Trust", "Do Not Trust" }));
    EXPECT_TRUE (alert.isShowing());
}

TEST_F (JuceModalAlertTest, OnlyReturnAndEscapeAnswerFromTheKeyboard)
{
    struct Case
    {
        const char* keys;
        std::optional<Answer> expected;
    };

    const Case cases[] = {
        { "Return", Answer::firstButton },
        { "Escape", Answer::secondButton },
        // The first letters of the buttons' texts, which JUCE's stock alert would take.
        { "t", std::nullopt },
        { "d", std::nullopt },
        { "T", std::nullopt },
        { "space", std::nullopt },
        { "Tab Return", Answer::firstButton },
        { "Tab Tab Return", Answer::firstButton },
        { "shift+Return", std::nullopt },
        // The window manager's close: the cancelling answer, as Escape.
        { "alt+F4", Answer::secondButton },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.keys);
        showAndWaitForFocus();
        pressKeys (c.keys, c.expected.has_value());

        if (c.expected.has_value())
        {
            EXPECT_EQ (answers, std::vector<Answer> { *c.expected });
            EXPECT_FALSE (alert.isShowing());
            EXPECT_TRUE (PrivateDesktop::windowsTitled (heading).empty());
        }
        else
        {
            EXPECT_TRUE (answers.empty());
            EXPECT_TRUE (alert.isShowing());

            // It still answers afterwards, exactly once.
            pressKeys ("Escape", true);
            EXPECT_EQ (answers, std::vector<Answer> { Answer::secondButton });
        }
    }
}

TEST_F (JuceModalAlertTest, ClickingAButtonAnswersOnce)
{
    showAndWaitForFocus();
    const auto alerts = alertsOnScreen();
    ASSERT_EQ (alerts.size(), 1u);

    for (auto* child : alerts[0]->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Trust")
            runWhileDispatching ({ "xdotool", "mousemove", juce::String (button->getScreenBounds().getCentreX()),
                                   juce::String (button->getScreenBounds().getCentreY()), "click", "1" });

    runMessageLoopUntil ([this] { return ! answers.empty(); });
    pressKeys ("Escape");
    EXPECT_EQ (answers, std::vector<Answer> { Answer::firstButton });
}

TEST_F (JuceModalAlertTest, AnAlertThatGoesWithoutAnAnswerNeverAnswers)
{
    // Replaced by the next alert: only the second one answers.
    std::vector<int> answered;
    alert.show (content(), [&] (Answer) { answered.push_back (1); });
    alert.show (content(), [&] (Answer) { answered.push_back (2); });
    runMessageLoopUntil ([] { return alertsOnScreen().size() == 1; });
    EXPECT_EQ (alertsOnScreen().size(), 1u);

    // Destroyed while open, as at quit: no answer, also after the message loop has run on.
    auto owned = std::make_unique<platform::JuceModalAlert>();
    owned->show (content(), [&] (Answer) { answered.push_back (3); });
    runMessageLoopUntil ([] { return false; }, 200ms);
    owned.reset();
    runMessageLoopUntil ([] { return false; }, 300ms);
    EXPECT_TRUE (answered.empty());

    runWhileDispatching ({ "xdotool", "key", "Return" });
    runMessageLoopUntil ([&] { return ! answered.empty(); }, 10000ms);
    runMessageLoopUntil ([] { return false; }, 300ms);
    EXPECT_EQ (answered, std::vector<int> { 2 });
}

TEST_F (JuceModalAlertTest, AKeyOrButtonHeldFromBeforeAnswersNothingAndAFreshPressAnswers)
{
    {
        SCOPED_TRACE ("Return held from before the alert, repeating all along");
        runWhileDispatching ({ "xdotool", "keydown", "Return" });
        showAndWaitForFocus();

        // The server repeats a held key about every 40 ms once it has been down for 660 ms.
        runMessageLoopUntil ([] { return false; }, 1500ms);
        runWhileDispatching ({ "xdotool", "keyup", "Return" });
        runMessageLoopUntil ([this] { return ! answers.empty(); }, 300ms);
        EXPECT_TRUE (answers.empty());
        EXPECT_TRUE (alert.isShowing());

        pressKeys ("Return", true);
        EXPECT_EQ (answers, std::vector<Answer> { Answer::firstButton });
    }

    {
        SCOPED_TRACE ("Escape held from before does not cancel; a fresh Return still trusts");
        runWhileDispatching ({ "xdotool", "keydown", "Escape" });
        showAndWaitForFocus();
        runMessageLoopUntil ([] { return false; }, 1500ms);
        EXPECT_TRUE (answers.empty());

        pressKeys ("Return", true);
        runWhileDispatching ({ "xdotool", "keyup", "Escape" });
        EXPECT_EQ (answers, std::vector<Answer> { Answer::firstButton });
    }
}

TEST_F (JuceModalAlertTest, AButtonPressedOnTheAlertBeforeItTakesAnswersDoesNotClickWhenLetGo)
{
    const auto delay = std::chrono::milliseconds (3000);
    bool pressedBeforeReady = false;

    // The press must come while the buttons are still disabled; a machine too busy for that gets
    // another alert.
    for (int attempt = 0; attempt < 5 && ! pressedBeforeReady; ++attempt)
    {
        runWhileDispatching ({ "xdotool", "mouseup", "1" });
        answers.clear();
        platform::JuceModalAlert delayedAlert (static_cast<int> (delay.count()));
        delayedAlert.show (content(), [this] (Answer answer) { answers.push_back (answer); });

        juce::TextButton* trust = nullptr;
        runMessageLoopUntil ([&] {
            for (auto* alertWindow : alertsOnScreen())
                for (auto* child : alertWindow->getChildren())
                    if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Trust")
                        trust = button;

            const auto windows = PrivateDesktop::windowsTitled (heading);
            return trust != nullptr && windows.size() == 1
                && PrivateDesktop::run ("xdotool getactivewindow 2>/dev/null") == windows[0] + "\n";
        });
        ASSERT_NE (trust, nullptr);

        const auto centre = trust->getScreenBounds().getCentre();
        runWhileDispatching ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "mousedown", "1" });
        runMessageLoopUntil ([&] { return juce::ModifierKeys::currentModifiers.isLeftButtonDown(); });
        pressedBeforeReady = ! trust->isEnabled();

        // Held until the alert takes answers, and a moment more.
        runMessageLoopUntil ([&] { return trust->isEnabled(); }, 10000ms);
        runMessageLoopUntil ([] { return false; }, 300ms);
        runWhileDispatching ({ "xdotool", "mouseup", "1" });
        runMessageLoopUntil ([this] { return ! answers.empty(); }, 500ms);

        if (pressedBeforeReady)
        {
            EXPECT_TRUE (answers.empty());
            EXPECT_TRUE (delayedAlert.isShowing());

            // A click that begins now answers.
            runWhileDispatching ({ "xdotool", "click", "1" });
            runMessageLoopUntil ([this] { return ! answers.empty(); });
            EXPECT_EQ (answers, std::vector<Answer> { Answer::firstButton });
        }
    }

    ASSERT_TRUE (pressedBeforeReady) << "the machine was too busy to press within the delay";
}

TEST_F (JuceModalAlertTest, AnswersNothingInItsFirstMomentsOnScreenAndReturnTrustsAfterwards)
{
    using Clock = std::chrono::steady_clock;
    // Longer than the host's second, so that a busy machine can still press within it.
    const auto delay = std::chrono::milliseconds (6000);

    std::unique_ptr<platform::JuceModalAlert> delayedAlert;
    Clock::time_point seenAt;
    bool pressedWithinTheDelay = false;

    // Input that came later than the delay proves nothing (and may rightly answer), so a
    // machine too busy to press in time gets another alert.
    for (int attempt = 0; attempt < 5 && ! pressedWithinTheDelay; ++attempt)
    {
        answers.clear();
        delayedAlert = std::make_unique<platform::JuceModalAlert> (static_cast<int> (delay.count()));
        // The alert counts from its first paint, which comes after this.
        const auto shownAt = Clock::now();
        delayedAlert->show (content(), [this] (Answer answer) { answers.push_back (answer); });

        // Typed as soon as the alert has the keyboard, as a key meant for the window that had it
        // a moment before would be; then a click on "Trust".
        runMessageLoopUntil ([] {
            const auto windows = PrivateDesktop::windowsTitled (heading);
            return windows.size() == 1 && PrivateDesktop::run ("xdotool getactivewindow 2>/dev/null") == windows[0] + "\n";
        });
        seenAt = Clock::now();
        runWhileDispatching ({ "xdotool", "key", "Return" });

        for (auto* alertWindow : alertsOnScreen())
            for (auto* child : alertWindow->getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Trust")
                    runWhileDispatching ({ "xdotool", "mousemove", juce::String (button->getScreenBounds().getCentreX()),
                                           juce::String (button->getScreenBounds().getCentreY()), "click", "1" });

        pressedWithinTheDelay = Clock::now() - shownAt < delay;
        runMessageLoopUntil ([] { return false; }, 100ms);

        if (pressedWithinTheDelay)
        {
            EXPECT_TRUE (answers.empty());
            EXPECT_TRUE (delayedAlert->isShowing());
        }
    }

    ASSERT_TRUE (pressedWithinTheDelay) << "the machine was too busy to press within the delay";

    runMessageLoopUntil ([&] { return Clock::now() - seenAt >= delay + std::chrono::milliseconds (500); }, 10000ms);
    runWhileDispatching ({ "xdotool", "key", "Return" });
    runMessageLoopUntil ([this] { return ! answers.empty(); });
    EXPECT_EQ (answers, std::vector<Answer> { Answer::firstButton });
    EXPECT_FALSE (delayedAlert->isShowing());
}

} // namespace
