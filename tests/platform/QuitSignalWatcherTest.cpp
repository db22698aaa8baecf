/*
 * Tests a watcher that turns termination signals into a callback on the JUCE message thread and
 * restores the earlier signal handlers when it is destroyed. Helpers read a signal's installed
 * handler, and set an action for one scope and put the old one back afterwards. Tests raise a
 * signal, then pump the message loop in 10 ms slices, up to a second, until the callback has run.
 */
#include "platform/QuitSignalWatcher.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <csignal>

namespace
{

class QuitSignalWatcherTest : public ::testing::Test
{
protected:
    void pumpMessagesFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    // With a null new action, sigaction only reports the installed one, so this reads the handler
    // without changing it.
    static void (*currentHandler (int signalNumber)) (int)
    {
        struct sigaction action {};
        sigaction (signalNumber, nullptr, &action);
        return action.sa_handler;
    }

    /** Sets a signal's action for one scope. */
    class ScopedAction
    {
    public:
        ScopedAction (int signal, void (*handler) (int)) : signalNumber (signal)
        {
            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset (&action.sa_mask);
            // Saves the action that was in place, so the destructor restores it exactly, flags and
            // mask included.
            sigaction (signalNumber, &action, &previous);
        }

        ~ScopedAction() { sigaction (signalNumber, &previous, nullptr); }

        ScopedAction (const ScopedAction&) = delete;
        ScopedAction& operator= (const ScopedAction&) = delete;

    private:
        int signalNumber;
        struct sigaction previous {};
    };

    struct ScopedDefaultAction : ScopedAction
    {
        explicit ScopedDefaultAction (int signal) : ScopedAction (signal, SIG_DFL) {}
    };

    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (QuitSignalWatcherTest, EachSignalBecomesOneQuitRequestOnTheMessageThread)
{
    // As from a terminal, also when this test runs under nohup.
    const ScopedDefaultAction hangUp (SIGHUP);
    int requests = 0;
    bool offMessageThread = false;

    platform::QuitSignalWatcher watcher ([&] {
        offMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++requests;
    });

    // For each signal the count must not move during raise itself, only once the loop is pumped,
    // and then by exactly one.
    for (auto signalNumber : { SIGTERM, SIGINT, SIGHUP, SIGQUIT })
    {
        SCOPED_TRACE (signalNumber);
        const auto before = requests;
        ASSERT_EQ (std::raise (signalNumber), 0);

        // The process is still here, and the request arrives only through the message loop.
        EXPECT_EQ (requests, before);

        // Pumps at most 100 slices of 10 ms, stopping as soon as the request arrives.
        for (int i = 0; i < 100 && requests == before; ++i)
            pumpMessagesFor (10);

        EXPECT_EQ (requests, before + 1);
    }

    EXPECT_FALSE (offMessageThread);
}

TEST_F (QuitSignalWatcherTest, TheHandlersThatWereThereComeBackWhenItEnds)
{
    // Handlers are compared by address, so the watcher must install its own and later restore
    // these exact ones.
    const auto termBefore = currentHandler (SIGTERM);
    const auto intBefore = currentHandler (SIGINT);

    {
        platform::QuitSignalWatcher watcher ([] {});
        EXPECT_NE (currentHandler (SIGTERM), termBefore);
        EXPECT_NE (currentHandler (SIGINT), intBefore);
    }

    EXPECT_EQ (currentHandler (SIGTERM), termBefore);
    EXPECT_EQ (currentHandler (SIGINT), intBefore);

    // A later watcher works as the first did.
    int requests = 0;
    platform::QuitSignalWatcher second ([&] { ++requests; });
    std::raise (SIGTERM);

    for (int i = 0; i < 100 && requests == 0; ++i)
        pumpMessagesFor (10);

    EXPECT_EQ (requests, 1);
}

TEST_F (QuitSignalWatcherTest, AHangUpIgnoredBeforehandStaysIgnoredAsNohupAsks)
{
    // With SIGHUP ignored beforehand, the watcher must leave it ignored while still taking over
    // SIGTERM, and it stays ignored after the watcher ends.
    const ScopedAction ignored (SIGHUP, SIG_IGN);

    {
        platform::QuitSignalWatcher watcher ([] {});
        EXPECT_EQ (currentHandler (SIGHUP), SIG_IGN);
        EXPECT_NE (currentHandler (SIGTERM), SIG_IGN);
    }

    EXPECT_EQ (currentHandler (SIGHUP), SIG_IGN);
}

} // namespace
