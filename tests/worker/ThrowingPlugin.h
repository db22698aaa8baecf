#pragma once

#include "support/InMemoryPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>
#include <string>

/*  A plug-in, in a format of its own, that throws from its audio processing when a block asks
    it to: plug-ins are foreign code, and what they throw need not be a std::exception. Any other
    block passes through. Its state is a few bytes it keeps. */
namespace worker_test
{

/** The first input sample that makes the plug-in throw an int, and one that makes it throw a
    std::logic_error. */
constexpr float throwIntMarker = 999.0f;
constexpr float throwLogicErrorMarker = 998.0f;
constexpr const char* logicErrorText = "the plug-in lost its way";

class ThrowingProcessor final : public juce::AudioPluginInstance
{
public:
    ThrowingProcessor()
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("In", juce::AudioChannelSet::stereo(), true)
                                         .withOutput ("Out", juce::AudioChannelSet::stereo(), true))
    {
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override { description = describe(); }

    static juce::PluginDescription describe()
    {
        juce::PluginDescription description;
        description.name = "Throwing";
        description.descriptiveName = "Throwing";
        description.pluginFormatName = "Throwing";
        description.fileOrIdentifier = "throwing";
        description.manufacturerName = "Quorvel Test";
        description.numInputChannels = 2;
        description.numOutputChannels = 2;
        return description;
    }

    const juce::String getName() const override { return "Throwing"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destination) override { destination.replaceAll (state.data(), state.size()); }
    void setStateInformation (const void* data, int size) override { state.assign (static_cast<const char*> (data), std::size_t (size)); }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        const auto first = buffer.getSample (0, 0);

        if (first == throwIntMarker)
            throw 42;

        if (first == throwLogicErrorMarker)
            throw std::logic_error (logicErrorText);
    }

    std::string state = "throwing state";
};

class ThrowingFormat final : public support::InMemoryPluginFormat
{
public:
    ThrowingFormat() : InMemoryPluginFormat ("Throwing", "throwing") {}

private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        callback (std::make_unique<ThrowingProcessor>(), {});
    }
};

} // namespace worker_test
