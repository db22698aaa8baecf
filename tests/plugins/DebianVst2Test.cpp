#include "plugins/InProcessHost.h"

#include <cmath>

namespace fixtures
{
namespace
{

// A VST2 plug-in from Debian (dpf-plugins-vst), loaded and run in this process. JUCE sizes a
// VST2 speaker arrangement for eight speakers, so with the installed interface header, whose
// speaker array is a flexible array member, preparing it writes past a heap block; the build's
// variant of that header must prevent it. The address sanitizer build is where this counts.
constexpr auto debianPlugin = "/usr/lib/vst/MVerb-vst.so";

TEST (DebianVst2Test, LoadsAndProcessesABlockWithoutAMemoryError)
{
    ASSERT_TRUE (juce::File (debianPlugin).existsAsFile()) << debianPlugin << " is missing: install dpf-plugins-vst";

    InProcessHost host;
    auto instance = host.loadOnly (debianPlugin, "VST");
    ASSERT_NE (instance, nullptr);

    constexpr int blockSize = 256;
    instance->prepareToPlay (48000.0, blockSize);

    const auto channels = juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    ASSERT_GT (instance->getTotalNumOutputChannels(), 0);
    auto buffer = makeDistinctSamples (channels, blockSize);
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);

    for (int channel = 0; channel < instance->getTotalNumOutputChannels(); ++channel)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << "channel " << channel << ", sample " << i;

    instance->releaseResources();
}

} // namespace
} // namespace fixtures
