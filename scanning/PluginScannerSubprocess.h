#pragma once

#include <juce_events/juce_events.h>

/** The child side of a scanner process: it answers the host's scan requests and ends when the
    host's pipe is lost. Lives in a process started with the scanner id on its command line. */
class PluginScannerSubprocess : public juce::ChildProcessWorker
{
public:
    PluginScannerSubprocess() = default;

    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerSubprocess)
};
