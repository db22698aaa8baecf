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

    static void (*currentHandler (int signalNumber)) (int)
    {
        struct sigaction action {};
        sigaction (signalNumber, nullptr, &action);
        return action.sa_handler;
    }

    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (QuitSignalWatcherTest, EachSignalBecomesOneQuitRequestOnTheMessageThread)
{
    int requests = 0;
    bool offMessageThread = false;

    platform::QuitSignalWatcher watcher ([&] {
        offMessageThread |= ! juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++requests;
    });

    for (auto signalNumber : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE (signalNumber);
        const auto before = requests;
        ASSERT_EQ (std::raise (signalNumber), 0);

        // The process is still here, and the request arrives only through the message loop.
        EXPECT_EQ (requests, before);

        for (int i = 0; i < 100 && requests == before; ++i)
            pumpMessagesFor (10);

        EXPECT_EQ (requests, before + 1);
    }

    EXPECT_FALSE (offMessageThread);
}

TEST_F (QuitSignalWatcherTest, TheHandlersThatWereThereComeBackWhenItEnds)
{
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

} // namespace
