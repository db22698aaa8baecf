// Times one 128-sample stereo block through ConnectionWorker::handleShmMessage with the fixture
// gain plug-in, and the same plug-in instance driven directly with the same work (processBlock,
// and for automation the same segments and setValue calls), in the same run, and prints the
// ratio engine / direct. The goals are at most 1.10 without automation and at most 1.5 with
// eight automated parameters.
#include "worker/engine/ConnectionWorker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int blockSize = 128;
constexpr int sampleRate = 48000;
constexpr int automationStride = 32;          // four segments when every step changes
constexpr std::uint32_t numAutomations = 8;

/** Nanoseconds per call: the best of several rounds, the two sides of a comparison taking turns. */
std::pair<double, double> nanosecondsPerCall (const std::function<void()>& engine, const std::function<void()>& direct)
{
    constexpr int callsPerRound = 20000;
    double bestEngine = 1e300, bestDirect = 1e300;

    const auto time = [] (const std::function<void()>& call)
    {
        const auto start = Clock::now();

        for (int i = 0; i < callsPerRound; ++i)
            call();

        const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
        return elapsed.count() / callsPerRound;
    };

    for (int round = 0; round < 15; ++round)
    {
        bestEngine = std::min (bestEngine, time (engine));
        bestDirect = std::min (bestDirect, time (direct));
    }

    return { bestEngine, bestDirect };
}

/** A normalised gain value near unity, alternating just above and below it from step to step,
    so that every step is a new segment and the signal neither dies away nor grows. */
float automationValue (std::size_t step)
{
    return step % 2 == 0 ? 0.4999f : 0.5001f;
}

juce::PluginDescription gainDescription()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, DERIDO_GAIN_VST3);
    return found.isEmpty() ? juce::PluginDescription {} : *found.getFirst();
}

void fillBlock (ShmMessage& message, std::uint32_t stride)
{
    message.messageType = ShmMessageType::audioBlock;
    message.numInputs = 1;
    message.numOutputs = 1;
    message.numSamplesPerChannel = blockSize;
    message.parameterSampleStride = stride;
    message.numMidiEvents = 0;
    message.numParameterAutomations = 0;

    for (std::size_t channel = 0; channel < 2; ++channel)
        for (std::size_t i = 0; i < blockSize; ++i)
            message.audio[channel][i] = 0.25f * std::sin (float (i + channel * 7) * 0.05f);
}

void report (const char* name, std::pair<double, double> times, double goal)
{
    const auto ratio = times.first / times.second;
    std::printf ("%-40s engine %8.1f ns  direct %8.1f ns  ratio %.3f  (goal at most %.2f: %s)\n",
                 name, times.first, times.second, ratio, goal, ratio <= goal ? "met" : "NOT met");
}

} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;

    bool finished = false;
    auto noEvent = [] (auto&&...) {};
    ConnectionWorker::Callbacks callbacks { .onLoaded = [&] { finished = true; },
                                            .onError = [&] (const std::string&) { finished = true; },
                                            .onStateSaved = noEvent,
                                            .onParameterGestureBegin = noEvent,
                                            .onKey = noEvent,
                                            .onWindowClosed = noEvent,
                                            .onWindowMoved = noEvent,
                                            .onTrustQuery = noEvent,
                                            .onLatencyChanged = noEvent,
                                            .onForegroundChanged = noEvent,
                                            .onKeyboardEnabledRequest = noEvent };
    ConnectionWorker worker (gainDescription(), blockSize, sampleRate, std::string (32, '\x11'), std::move (callbacks));

    const auto deadline = Clock::now() + std::chrono::seconds (10);

    while (! finished && Clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    auto* instance = worker.getPluginInstance();

    if (instance == nullptr)
    {
        std::fprintf (stderr, "The gain plug-in did not load from %s\n", DERIDO_GAIN_VST3);
        return 1;
    }

    auto& gain = *instance->getParameters()[0];
    auto message = std::make_unique<ShmMessage>();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (channel, i, 0.25f * std::sin (float (i + channel * 7) * 0.05f));

    // Without automation: one call of the whole block.
    fillBlock (*message, blockSize);
    const auto plain = nanosecondsPerCall ([&] { worker.handleShmMessage (*message); },
                                           [&]
                                           {
                                               midi.clear();
                                               instance->processBlock (buffer, midi);
                                           });

    // Eight automated parameters (the fixture has one, so every lane names it), changing at every
    // step: both sides set eight values and process four segments.
    fillBlock (*message, automationStride);

    for (std::uint32_t a = 0; a < numAutomations; ++a)
    {
        auto& automation = message->parameterAutomations[a];
        automation.parameterIndex = 0;

        for (std::size_t k = 0; k < automation.values.size(); ++k)
            automation.values[k] = automationValue (k);
    }

    message->numParameterAutomations = numAutomations;

    const auto automated = nanosecondsPerCall ([&] { worker.handleShmMessage (*message); },
                                               [&]
                                               {
                                                   for (int start = 0, step = 0; start < blockSize; start += automationStride, ++step)
                                                   {
                                                       for (std::uint32_t a = 0; a < numAutomations; ++a)
                                                           gain.setValue (automationValue (std::size_t (step)));

                                                       juce::AudioBuffer<float> segment (buffer.getArrayOfWritePointers(), 2, start, automationStride);
                                                       midi.clear();
                                                       instance->processBlock (segment, midi);
                                                   }
                                               });

    report ("128-sample stereo block", plain, 1.10);
    report ("with 8 automated parameters", automated, 1.5);
    return 0;
}
