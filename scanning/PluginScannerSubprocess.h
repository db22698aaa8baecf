#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

/** The child side of a scanner process: it loads the plug-in file of each scan request from the
    host and answers with the descriptions of the types the file holds. A plug-in that crashes
    or hangs here takes down only this process.

    Requests arrive on the pipe's thread. A format that needs an unblocked message thread to
    create its plug-ins would be scanned there at once; every other scan (all of them on this
    system: VST and VST3 plug-ins are created on the message thread) is queued and runs on the
    message thread. The process ends with status 0 as soon as the host's pipe is lost. */
class PluginScannerSubprocess : public juce::ChildProcessWorker,
                                private juce::AsyncUpdater
{
public:
    PluginScannerSubprocess();
    ~PluginScannerSubprocess() override;

    /** A scan request, on the pipe's thread. */
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override;

    /** The host's start message: from now on the process also ends when its host has gone,
        whatever a plug-in does to the message thread, which hears of the lost pipe. */
    void handleConnectionMade() override;

    /** Ends the process at once, on whichever thread reports the loss. */
    void handleConnectionLost() override;

private:
    void handleAsyncUpdate() override;

    /** Scans one request on the calling thread; nothing when this thread may not scan it. */
    juce::OwnedArray<juce::PluginDescription> scanOne (const juce::MemoryBlock& request);
    void sendResults (const juce::OwnedArray<juce::PluginDescription>& results);

    void watchHost (int hostProcessId);

    std::mutex mutex;   // held for each scan and its reply, so one scan runs at a time
    std::deque<juce::MemoryBlock> pendingRequests;
    juce::AudioPluginFormatManager formatManager;

    std::mutex hostWatchMutex;
    std::condition_variable hostWatchCondition;
    bool stopWatchingHost = false;
    std::thread hostWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerSubprocess)
};
