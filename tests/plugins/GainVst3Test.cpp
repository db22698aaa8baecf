/*
 * Tests the gain VST3 fixture bundles, loaded in this process through InProcessHost. It covers
 * their description, whether the faulty bundles hold the same library, the exact gain on samples,
 * MIDI pass-through, state restore, bus layouts, latency and the editor. The fixture loads one
 * bundle with loadOnly and prepares it at 48 kHz with blocks of 64, and treats parameter 0 as the
 * gain. Expected names and numbers come from the gain namespace of the fixtures header. The gains
 * used are 0 or powers of two (apart from one 1.5) and makeDistinctSamples gives exactly
 * representable samples, so outputs are compared exactly, without a tolerance.
 */
#include "plugins/InProcessHost.h"
#include "support/Fixtures.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace fixtures
{
namespace
{

// Takes the view's bytes with an explicit length, so the view need not end in a null character.
juce::String toJuce (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), int (text.size()));
}

/** <bundle>/Contents/<architecture>-linux/<bundle name>.so, the file a VST3 host opens. */
juce::File libraryInBundle (const std::filesystem::path& bundle)
{
    const auto contents = juce::File (bundle.string()).getChildFile ("Contents");

    // Returns on the first "*-linux" folder the iterator gives, e.g. bundle "Gain.vst3" has stem
    // "Gain" and yields Contents/<arch>-linux/Gain.so; with no such folder it returns an empty
    // File.
    for (const auto& entry : juce::RangedDirectoryIterator (contents, false, "*-linux", juce::File::findDirectories))
        return entry.getFile().getChildFile (bundle.stem().string() + ".so");

    return {};
}

// A MIDI event reduced to its position and raw bytes, so whole buffers compare with == against a
// literal list.
struct TimedMidi
{
    int samplePosition;
    std::vector<juce::uint8> bytes;

    bool operator== (const TimedMidi&) const = default;
};

std::vector<TimedMidi> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<TimedMidi> events;

    for (const auto metadata : midi)
        events.push_back ({ metadata.samplePosition, { metadata.data, metadata.data + metadata.numBytes } });

    return events;
}

// gtest finds PrintTo by argument-dependent lookup, so a failing comparison prints events as "@3:
// 144 60 100" rather than raw memory.
void PrintTo (const TimedMidi& event, std::ostream* stream)
{
    *stream << "@" << event.samplePosition << ":";

    for (auto byte : event.bytes)
        *stream << " " << int (byte);
}

class GainVst3Test : public ::testing::Test
{
protected:
    // The instance comes back prepared and ready for processBlock, or null; on null loadOnly has
    // already recorded the test failure.
    std::unique_ptr<juce::AudioPluginInstance> loadGain (const std::filesystem::path& bundle = gainVst3())
    {
        auto instance = host.loadOnly (bundle, "VST3");

        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);

        return instance;
    }

    static juce::AudioProcessorParameter& gainParameterOf (juce::AudioPluginInstance& instance)
    {
        // Takes parameter 0 with no bounds check, so it needs a plug-in with at least one
        // parameter.
        return *instance.getParameters()[0];
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 64;
    InProcessHost host;
};

TEST_F (GainVst3Test, EveryWellBehavedBundleDescribesTheDocumentedIdentity)
{
    for (const auto& bundle : { gainVst3(), gainLatencyVst3() })
    {
        SCOPED_TRACE (bundle);
        const auto descriptions = host.describe (bundle, "VST3");
        // Each bundle must hold exactly one plug-in type.
        ASSERT_EQ (descriptions.size(), 1u);
        const auto& description = descriptions.front();

        EXPECT_EQ (description.name, toJuce (gain::pluginName));
        EXPECT_EQ (description.descriptiveName, toJuce (gain::pluginName));
        EXPECT_EQ (description.manufacturerName, toJuce (manufacturerName));
        EXPECT_EQ (description.pluginFormatName, "VST3");
        EXPECT_EQ (description.category, toJuce (gain::category));
        EXPECT_EQ (description.version, toJuce (gain::version));
        // fileOrIdentifier is the bundle folder itself, not the .so inside it.
        EXPECT_EQ (description.fileOrIdentifier, juce::String (bundle.string()));
        EXPECT_EQ (description.uniqueId, gain::uniqueId());
        EXPECT_EQ (description.numInputChannels, 2);
        EXPECT_EQ (description.numOutputChannels, 2);
        EXPECT_FALSE (description.isInstrument);
        EXPECT_FALSE (description.hasSharedContainer);
    }
}

TEST_F (GainVst3Test, FaultyBundlesHoldTheSameLibraryUnderTheirOwnNames)
{
    // Only compared as files: loading them here would crash or hang this process.
    const auto original = libraryInBundle (gainVst3());
    ASSERT_TRUE (original.existsAsFile());

    for (const auto& bundle : { gainCrashVst3(), gainHangVst3(), gainLatencyVst3() })
    {
        SCOPED_TRACE (bundle);
        const auto copy = libraryInBundle (bundle);
        ASSERT_TRUE (copy.existsAsFile());
        EXPECT_TRUE (copy.hasIdenticalContentTo (original));
    }
}

TEST_F (GainVst3Test, MultipliesEverySampleByTheGainExactly)
{
    auto instance = loadGain();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getLatencySamples(), 0);

    auto& gainParameter = gainParameterOf (*instance);
    EXPECT_EQ (gainParameter.getName (64), gain::parameterName);
    // The default normalised value is defaultGain / maximumGain.
    EXPECT_FLOAT_EQ (gainParameter.getDefaultValue(), gain::defaultGain / gain::maximumGain);

    struct Case
    {
        const char* name;
        std::optional<float> normalisedValue;
        float expectedGain;
    };

    // The cases run in order on one instance, so "default" must come first, before any value is
    // set. The expected gains are the normalised values × 2, e.g. 0.25 gives 0.5 and 1.0 gives
    // 2.0.
    const Case cases[] = {
        { "default", std::nullopt, 1.0f },
        { "half", 0.25f, 0.5f },
        { "maximum", 1.0f, 2.0f },
        { "silent", 0.0f, 0.0f },
        { "back to unity", 0.5f, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // nullopt leaves the parameter as it is.
        if (c.normalisedValue)
            gainParameter.setValueNotifyingHost (*c.normalisedValue);

        const auto input = makeDistinctSamples (2, blockSize);
        // The copy is processed in place; input keeps the original samples for the expected
        // values.
        auto buffer = input;
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i) * c.expectedGain)
                    << "channel " << channel << ", sample " << i;
    }
}

TEST_F (GainVst3Test, PassesNotesThroughUnchangedAndControllersAtTheBlockStart)
{
    auto instance = loadGain();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, juce::uint8 (100)), 3);
    midi.addEvent (juce::MidiMessage::noteOn (2, 67, juce::uint8 (90)), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60, juce::uint8 (0)), 40);
    // JUCE hands controllers to a VST3 plug-in as parameter changes that carry no sample
    // position, so they come back at the start of the block, with channel and value intact.
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 7, 64), 10);
    // The events are listed by position: the controller, moved to 0, comes first, and the two
    // note-ons at 3 keep the order they were added in. 0xB2 is a controller on JUCE's channel 3,
    // and 0x91 a note-on on channel 2.
    const std::vector<TimedMidi> expected {
        { 0, { 0xB2, 7, 64 } },
        { 3, { 0x90, 60, 100 } },
        { 3, { 0x91, 67, 90 } },
        { 40, { 0x80, 60, 0 } },
    };

    auto buffer = makeDistinctSamples (2, blockSize);
    instance->processBlock (buffer, midi);

    // processBlock replaces the buffer's content with the plug-in's MIDI output, so midi is read
    // again after the call.
    EXPECT_EQ (eventsOf (midi), expected);
}

TEST_F (GainVst3Test, RestoresTheGainFromItsSavedState)
{
    juce::MemoryBlock state;
    {
        // The first instance is destroyed at the end of its block, before the second is loaded.
        auto instance = loadGain();
        ASSERT_NE (instance, nullptr);
        // 0.75 normalised means a gain of 1.5.
        gainParameterOf (*instance).setValueNotifyingHost (0.75f);
        instance->getStateInformation (state);
    }

    auto restored = loadGain();
    ASSERT_NE (restored, nullptr);
    // A fresh instance starts at the default, so the 0.75 checked next can only come from the
    // saved state.
    EXPECT_EQ (gainParameterOf (*restored).getValue(), gain::defaultGain / gain::maximumGain);

    restored->setStateInformation (state.getData(), int (state.getSize()));
    EXPECT_EQ (gainParameterOf (*restored).getValue(), 0.75f);

    const auto input = makeDistinctSamples (2, blockSize);
    auto buffer = input;
    juce::MidiBuffer midi;
    restored->processBlock (buffer, midi);
    // The restored 1.5 gain, checked on one sample of the second channel.
    EXPECT_EQ (buffer.getSample (1, 5), input.getSample (1, 5) * 1.5f);
}

TEST_F (GainVst3Test, AcceptsMatchingMonoOrStereoBusesOnly)
{
    auto instance = loadGain();
    ASSERT_NE (instance, nullptr);
    // JUCE's VST3 host asks the plug-in about a layout only while it is not prepared.
    instance->releaseResources();

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();

    struct Case
    {
        const char* name;
        juce::AudioChannelSet input, output;
        bool supported;
    };

    const Case cases[] = {
        { "stereo", stereo, stereo, true },
        { "mono", mono, mono, true },
        { "mono to stereo", mono, stereo, false },
        { "stereo to mono", stereo, mono, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        // Only layouts whose input and output have the same channel count are accepted.
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.supported);
    }

    juce::AudioProcessor::BusesLayout monoLayout;
    monoLayout.inputBuses.add (mono);
    monoLayout.outputBuses.add (mono);
    // The layout is changed while the instance is unprepared, then it is prepared again before
    // processing.
    ASSERT_TRUE (instance->setBusesLayout (monoLayout));
    instance->prepareToPlay (sampleRate, blockSize);
    gainParameterOf (*instance).setValueNotifyingHost (0.25f);

    const auto input = makeDistinctSamples (1, blockSize);
    auto buffer = input;
    juce::MidiBuffer midi;
    instance->processBlock (buffer, midi);
    // 0.25 normalised gives a gain of 0.5 on the single mono channel.
    EXPECT_EQ (buffer.getSample (0, 9), input.getSample (0, 9) * 0.5f);
}

TEST_F (GainVst3Test, LatencyBundleDelaysByTheLatencyItReports)
{
    auto instance = loadGain (gainLatencyVst3());
    ASSERT_NE (instance, nullptr);
    ASSERT_EQ (instance->getLatencySamples(), gain::latencyInSamples);

    // An impulse at the first sample comes out exactly latencyInSamples later.
    const int blocks = gain::latencyInSamples / blockSize + 1;
    std::vector<float> output;

    // blocks × 64 always exceeds latencyInSamples, e.g. a latency of 100 gives 100 / 64 + 1 = 2
    // blocks, 128 samples, which cover index 100.
    for (int block = 0; block < blocks; ++block)
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        buffer.clear();

        // The impulse goes into channel 0 of the first block only; every later block is silent
        // input.
        if (block == 0)
            buffer.setSample (0, 0, 1.0f);

        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    for (int i = 0; i < int (output.size()); ++i)
        EXPECT_EQ (output[size_t (i)], i == gain::latencyInSamples ? 1.0f : 0.0f) << "sample " << i;
}

TEST_F (GainVst3Test, OpensItsEditor)
{
    auto instance = loadGain();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->hasEditor());

    // hasEditor is checked before the skip, so it is checked even without a display.
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "opening an editor needs an X display";

    // editor is declared after instance, so it is destroyed first, as JUCE needs an editor gone
    // before its processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), gain::editorWidth);
    EXPECT_EQ (editor->getHeight(), gain::editorHeight);
}

} // namespace
} // namespace fixtures
