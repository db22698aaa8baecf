#pragma once

#include "support/InMemoryPluginFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/*  A fake plug-in that records what the engine does to it, for the processing and tracking
    tests: every setValue and every processBlock (length, channel count, input samples, MIDI),
    every reset. It is created through a fake format so that the engine's real asynchronous
    creation path runs.
*/
namespace recording
{

struct TimedMidi
{
    int position;
    std::vector<std::uint8_t> bytes;

    bool operator== (const TimedMidi&) const = default;
};

/** What a RecordingProcessor looks like and does. */
struct Setup
{
    juce::AudioChannelSet inputBus = juce::AudioChannelSet::stereo();
    juce::AudioChannelSet outputBus = juce::AudioChannelSet::stereo();

    /** Layouts the plug-in accepts: by default anything whose buses are mono or stereo. */
    std::function<bool (const juce::AudioProcessor::BusesLayout&)> acceptsLayout = [] (const auto& layout)
    {
        for (bool isInput : { true, false })
            for (int i = 0; i < (isInput ? layout.inputBuses : layout.outputBuses).size(); ++i)
                if (layout.getChannelSet (isInput, i).size() > 2)
                    return false;

        return true;
    };

    bool canAddBuses = false;
    int numParameters = 2;
    int latencySamples = 0;

    /** Multiplies every output sample; 1 passes the input through. */
    float gain = 1.0f;

    /** MIDI the plug-in adds to each call's buffer. */
    std::vector<TimedMidi> midiToAdd;

    /** While being prepared, reports this latency and changes parameter 0, as some plug-ins do. */
    std::optional<int> latencyReportedWhilePreparing;

    /** Counts the processors alive, when given. */
    std::shared_ptr<std::atomic<int>> liveInstances;
};

/** One entry of the log of calls, in the order they came. */
struct Call
{
    enum class Kind { setValue, processBlock, reset };

    explicit Call (Kind kindOfCall) : kind (kindOfCall) {}

    Kind kind;
    int parameterIndex = -1;          // setValue
    float value = 0.0f;               // setValue
    int numSamples = 0;               // processBlock
    int numChannels = 0;              // processBlock
    std::vector<std::vector<float>> input;   // processBlock: every channel as it came in
    std::vector<TimedMidi> midi;             // processBlock: the events as they came in
    bool denormalsDisabled = false;          // processBlock: the thread flushed denormals to zero
};

class RecordingProcessor;

class RecordingParameter : public juce::HostedAudioProcessorParameter
{
public:
    RecordingParameter (RecordingProcessor& ownerToLog, int number) : owner (ownerToLog), parameterNumber (number) {}

    float getValue() const override { return value; }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName (int maximumLength) const override { return ("Parameter " + juce::String (parameterNumber)).substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return juce::String (parameterNumber); }

    /** Changes the value as the plug-in itself would, telling its listeners. */
    void changeFromPlugin (float newValue)
    {
        value = newValue;
        sendValueChangedMessageToListeners (newValue);
    }

private:
    RecordingProcessor& owner;
    const int parameterNumber;
    std::atomic<float> value { 0.0f };
};

class RecordingProcessor : public juce::AudioPluginInstance
{
public:
    explicit RecordingProcessor (const Setup& setupToUse)
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("In", setupToUse.inputBus, true)
                                         .withOutput ("Out", setupToUse.outputBus, true)),
          setup (setupToUse)
    {
        for (int i = 0; i < setup.numParameters; ++i)
            addHostedParameter (std::make_unique<RecordingParameter> (*this, i));

        setLatencySamples (setup.latencySamples);

        if (setup.liveInstances != nullptr)
            ++*setup.liveInstances;
    }

    ~RecordingProcessor() override
    {
        if (setup.liveInstances != nullptr)
            --*setup.liveInstances;
    }

    void fillInPluginDescription (juce::PluginDescription& description) const override
    {
        description.name = getName();
        description.pluginFormatName = "Recording";
    }

    const juce::String getName() const override { return "Recording"; }
    void prepareToPlay (double rate, int blockSize) override
    {
        preparedRate = rate;
        preparedBlockSize = blockSize;

        if (setup.latencyReportedWhilePreparing)
        {
            setLatencySamples (*setup.latencyReportedWhilePreparing);

            if (auto* parameter = getRecordingParameter (0))
                parameter->changeFromPlugin (0.5f);
        }
    }
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destination) override { destination.replaceAll (state.data(), state.size()); }
    void setStateInformation (const void* data, int size) override
    {
        state.assign (static_cast<const char*> (data), std::size_t (size));
        appliedStates.push_back (state);

        // A plug-in tells its host about the values a state changed.
        if (auto* parameter = getRecordingParameter (0))
            parameter->changeFromPlugin (0.25f);
    }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override { return setup.acceptsLayout (layout); }
    bool canAddBus (bool) const override { return setup.canAddBuses; }
    bool canRemoveBus (bool) const override { return setup.canAddBuses; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        Call call { Call::Kind::processBlock };
        call.numSamples = buffer.getNumSamples();
        call.numChannels = buffer.getNumChannels();
        call.denormalsDisabled = juce::FloatVectorOperations::areDenormalsDisabled();

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            call.input.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());

        for (const auto metadata : midi)
            call.midi.push_back ({ metadata.samplePosition, { metadata.data, metadata.data + metadata.numBytes } });

        calls.push_back (std::move (call));
        playHeadTimes.push_back (getPlayHead()->getPosition()->getTimeInSamples().orFallback (-1));

        buffer.applyGain (setup.gain);

        for (const auto& event : setup.midiToAdd)
            midi.addEvent (event.bytes.data(), int (event.bytes.size()), event.position);
    }

    void reset() override { calls.push_back (Call { Call::Kind::reset }); }

    RecordingParameter* getRecordingParameter (int index) { return dynamic_cast<RecordingParameter*> (getParameters()[index]); }

    /** Reports a new latency, as a plug-in does when its processing changes. */
    void changeLatency (int samples) { setLatencySamples (samples); }

    const Setup setup;
    std::vector<Call> calls;
    std::vector<std::int64_t> playHeadTimes;   // the play-head's time at each processBlock
    std::string state = "initial state";
    std::vector<std::string> appliedStates;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
};

inline void RecordingParameter::setValue (float newValue)
{
    value = newValue;
    Call call { Call::Kind::setValue };
    call.parameterIndex = parameterNumber;
    call.value = newValue;
    owner.calls.push_back (std::move (call));
}

/** How a RecordingFormat answers a creation request. */
enum class Creation
{
    succeeds,
    fails,
    succeedsWhenReleased     // as formats that finish creating in a step of their own
};

/** A creation held back until the test releases it. */
struct HeldCreation
{
    juce::AudioPluginFormat::PluginCreationCallback callback;
    std::function<std::unique_ptr<juce::AudioPluginInstance>()> make;

    bool isHeld() const { return callback != nullptr; }
    void release() { std::exchange (callback, nullptr) (make(), {}); }
};

/** A plug-in format that makes RecordingProcessors, or fails when told to. */
class RecordingFormat : public support::InMemoryPluginFormat
{
public:
    /** held receives the creation when it is to succeed when released. */
    explicit RecordingFormat (Setup setupToUse, Creation creationToUse = Creation::succeeds,
                              std::shared_ptr<HeldCreation> heldToUse = {})
        : InMemoryPluginFormat ("Recording", "recording"),
          setup (std::move (setupToUse)), creation (creationToUse), held (std::move (heldToUse)) {}

    static juce::PluginDescription description()
    {
        juce::PluginDescription result;
        result.name = "Recording";
        result.pluginFormatName = "Recording";
        result.fileOrIdentifier = "recording";
        return result;
    }


private:
    void createPluginInstance (const juce::PluginDescription&, double, int, PluginCreationCallback callback) override
    {
        switch (creation)
        {
            case Creation::succeeds:
                callback (std::make_unique<RecordingProcessor> (setup), {});
                break;

            case Creation::fails:
                callback (nullptr, "told to fail");
                break;

            case Creation::succeedsWhenReleased:
                held->callback = std::move (callback);
                held->make = [setupToUse = setup] { return std::make_unique<RecordingProcessor> (setupToUse); };
                break;
        }
    }

    const Setup setup;
    const Creation creation;
    const std::shared_ptr<HeldCreation> held;
};

} // namespace recording
