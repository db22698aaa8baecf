#pragma once

#include <juce_events/juce_events.h>

/** The child side of a worker process: takes the host's start-up message and relays the host's
    pipe messages. Lives in a process started with the worker id on its command line. */
class WorkerSubprocess : public juce::ChildProcessWorker
{
public:
    WorkerSubprocess() = default;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WorkerSubprocess)
};
