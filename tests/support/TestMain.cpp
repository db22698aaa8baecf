#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

/*  The suites' entry point: gtest's own, followed by JUCE's shutdown. Tests that use timers or
    the message manager without a ScopedJuceInitialiser_GUI leave JUCE's singletons (the timer
    thread among them) running; ended here, in order, they no longer run while the static
    objects they use (the timer thread's lock) are destroyed on the way out of the process.
*/
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto result = RUN_ALL_TESTS();
    juce::shutdownJuce_GUI();
    return result;
}
