#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Where a plug-in states its latency. JUCE keeps the latency of a VST2 plug-in as it read it
    when it started the plug-in, and reads it again only when the plug-in says it changed
    (audioMasterIOChanged); some plug-ins change it while processing without saying so (LSP's
    look-ahead limiters do). Their AEffect's initialDelay, which they write, is always current.
    Other formats tell JUCE, which keeps the latency current. */
class StatedLatency
{
public:
    /** Message thread, before the instance processes anything. */
    explicit StatedLatency (juce::AudioPluginInstance& instance);

    /** The latency in samples as the plug-in states it now. Called on the thread that processes
        the plug-in's audio, which is where plug-ins update it; it reads one integer. */
    int read() const noexcept;

private:
    juce::AudioPluginInstance& instance;

    /** The VST2 plug-in's AEffect; null for other formats. */
    const void* vst2Effect = nullptr;
};
