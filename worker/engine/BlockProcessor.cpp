#include "worker/engine/BlockProcessor.h"

#include "worker/engine/CompleteMidiMessage.h"

#include <cmath>
#include <stdexcept>

// Block processing runs on the worker server's real-time thread, one message at a time: no
// lock, and no allocation once the buses and the work buffer have settled.

namespace
{

constexpr int resetPassLength = 64;
constexpr std::uint8_t noteOffStatus = 0x80;
constexpr std::uint8_t noteOffVelocity = 0x40;

// Room for every event a block can bring in and for what a plug-in adds, so that MIDI
// processing does not allocate.
constexpr std::size_t midiBufferBytes = 64 * 1024;

void checkTransport (const ShmMessage& message)
{
    if (! std::isfinite (message.transport.bpm) || message.transport.bpm <= 0.0f)
        throw std::runtime_error (BlockProcessor::badTempoText);

    if (message.transport.beatNumerator < 1 || message.transport.beatDenominator < 1)
        throw std::runtime_error (BlockProcessor::badTimeSignatureText);
}

void checkBlock (const ShmMessage& message, int bufferSize)
{
    const auto numSamples = message.numSamplesPerChannel;
    const auto stride = message.parameterSampleStride;

    if (numSamples < 1 || numSamples > std::uint32_t (std::max (bufferSize, 0)))
        throw std::runtime_error (BlockProcessor::badBlockSizeText);

    if (stride < 1 || stride > numSamples)
        throw std::runtime_error (BlockProcessor::badStrideText);

    if (numSamples % stride != 0)
        throw std::runtime_error (BlockProcessor::indivisibleBlockText);

    // The parser keeps a block within its arrays; a message filled some other way must too.
    if (numSamples > ShmCapacity::samplesPerChannel || message.numInputs > ShmCapacity::ios
        || message.numOutputs > ShmCapacity::ios || message.numMidiEvents > ShmCapacity::midiEvents
        || message.numParameterAutomations > ShmCapacity::automations)
        throw std::runtime_error (BlockProcessor::blockOverCapacityText);
}

/** Output ios the request carried no input for come back silent: the message's channels there
    still hold an earlier block's audio. Ios the request filled keep their samples. */
void silenceUnfilledOutputs (ShmMessage& message)
{
    const auto numSamples = std::min (std::size_t (message.numSamplesPerChannel), ShmCapacity::samplesPerChannel);

    for (auto io = std::size_t (message.numInputs); io < std::size_t (message.numOutputs) && io < ShmCapacity::ios; ++io)
        for (auto channel : { 2 * io, 2 * io + 1 })
            std::fill_n (message.audio[channel].begin(), numSamples, 0.0f);
}

/** Exact comparison in which a NaN on either side counts as a difference. */
bool differs (float first, float second)
{
    return ! (first == second);
}

bool hasOneWideBus (const juce::AudioPluginInstance& instance, bool isInput)
{
    return instance.getBusCount (isInput) == 1 && instance.getChannelCountOfBus (isInput, 0) > 2;
}

} // namespace

BlockProcessor::BlockProcessor (int bufferSizeToUse, int sampleRateToUse, LatencyReport onLatencyChangedToUse)
    : bufferSize (bufferSizeToUse),
      sampleRate (sampleRateToUse),
      onLatencyChanged (std::move (onLatencyChangedToUse))
{
}

//==============================================================================
void BlockProcessor::configure (juce::AudioPluginInstance& instance)
{
    instance.setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    instance.enableAllBuses();
    instance.setNonRealtime (false);
    instance.setPlayHead (&playHead);

    // A direction that is one bus of more than two channels keeps them all: its ios are its
    // channel pairs, and a sidechain or an extra output lives in the channels after the first two.
    if (instance.getTotalNumInputChannels() != 2 && instance.getBusCount (true) > 0 && ! hasOneWideBus (instance, true))
        instance.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::stereo());

    if (instance.getTotalNumOutputChannels() != 2 && instance.getBusCount (false) > 0 && ! hasOneWideBus (instance, false))
        instance.setChannelLayoutOfBus (false, 0, juce::AudioChannelSet::stereo());

    // Only the main buses take part until the page asks for more ios.
    auto layout = instance.getBusesLayout();

    for (int i = 1; i < layout.inputBuses.size(); ++i)
        layout.inputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::disabled();

    instance.setBusesLayout (layout);
}

void BlockProcessor::prepare (juce::AudioPluginInstance& instance)
{
    instance.setRateAndBufferSizeDetails (sampleRate, bufferSize);
    instance.prepareToPlay (sampleRate, bufferSize);

    // Before the instance is published to the server thread, so that the first blocks find
    // their buffers ready.
    segmentMidi.ensureSize (midiBufferBytes);
    resetMidi.ensureSize (midiBufferBytes);
    ensureProcessBufferFits (instance);
    statedLatency = std::make_unique<StatedLatency> (instance);
}

void BlockProcessor::start (juce::AudioPluginInstance& instance, std::span<juce::AudioProcessorParameter* const> parametersByIndexToUse)
{
    parametersByIndex = parametersByIndexToUse;
    processingInstance.store (&instance, std::memory_order_release);
}

void BlockProcessor::stop() noexcept
{
    processingInstance.store (nullptr, std::memory_order_release);
}

bool BlockProcessor::isProcessing (const juce::AudioProcessor* processor) const noexcept
{
    return processor == processingInstance.load (std::memory_order_acquire);
}

//==============================================================================
void BlockProcessor::handleShmMessage (ShmMessage& message)
{
    switch (message.messageType)
    {
        case ShmMessageType::transport:
            moveToTransport (message);
            return;

        case ShmMessageType::audioBlock:
            break;

        default:
            throw std::runtime_error (badBlockTypeText);
    }

    auto* instance = processingInstance.load (std::memory_order_acquire);

    // Before the plug-in has loaded, or after it failed to, the block goes back as it came.
    if (instance == nullptr)
    {
        silenceUnfilledOutputs (message);
        message.resetRequested = false;
        return;
    }

    reportLatencyIfChanged();
    checkBlock (message, bufferSize);

    // Hosts run plug-ins with denormals flushed to zero: a decaying tail in denormals costs a
    // plug-in many times its normal time. Only for the block, so the thread keeps its own mode.
    {
        const juce::ScopedNoDenormals noDenormals;
        processBlock (message, *instance);
    }

    message.resetRequested = false;
}

void BlockProcessor::reportLatencyIfChanged()
{
    // A plug-in that announces a change is reported even when the value stayed; one that changes
    // its latency silently is caught by comparing.
    const auto latency = statedLatency->read();

    if (latencyChanged.exchange (false) || latency != reportedLatency)
    {
        reportedLatency = latency;
        onLatencyChanged (latency);
    }
}

void BlockProcessor::moveToTransport (ShmMessage& message)
{
    // A tempo or time signature the play-head cannot count with is refused before anything changes.
    checkTransport (message);

    auto* instance = processingInstance.load (std::memory_order_acquire);

    if (instance == nullptr)
        return;

    const auto& requested = message.transport;
    QuorvelPlayhead::Transport transport;
    transport.bpm = double (requested.bpm);
    transport.beatNumerator = requested.beatNumerator;
    transport.beatDenominator = requested.beatDenominator;
    transport.samplePosition = requested.samplePosition;
    transport.sampleLoopStart = requested.sampleLoopStart;
    transport.sampleLoopEnd = requested.sampleLoopEnd;
    transport.playing = requested.playing;
    transport.recording = requested.recording;
    transport.looping = requested.looping;

    playHead.moveTo (transport, double (sampleRate));
    message.samplesLatency = statedLatency->read();
}

void BlockProcessor::processBlock (ShmMessage& message, juce::AudioPluginInstance& instance)
{
    const auto numInputs = int (message.numInputs);
    const auto numOutputs = int (message.numOutputs);

    if (numInputs != lastNumInputs || numOutputs != lastNumOutputs)
    {
        lastNumInputs = numInputs;
        lastNumOutputs = numOutputs;
        reconfigureBuses (instance, numInputs, numOutputs);
    }

    ensureProcessBufferFits (instance);

    if (message.resetRequested)
        runResetPass (instance);

    const auto inputs = routesOfBuses (instance, true);
    const auto outputs = routesOfBuses (instance, false);

    // Cut the block wherever any automation lane changes between two sub-blocks.
    const auto stride = message.parameterSampleStride;
    const auto numSubBlocks = message.numSamplesPerChannel / stride;
    numOutputMidi = 0;

    for (std::uint32_t first = 0, k = 0; k < numSubBlocks; ++k)
    {
        bool endsHere = k + 1 == numSubBlocks;

        for (std::uint32_t a = 0; ! endsHere && a < message.numParameterAutomations; ++a)
            endsHere = differs (message.parameterAutomations[a].values[k], message.parameterAutomations[a].values[k + 1]);

        if (endsHere)
        {
            processSegment (message, instance, int (first * stride), int ((k + 1 - first) * stride), inputs, outputs);
            first = k + 1;
        }
    }

    message.numMidiEvents = numOutputMidi;
    std::copy (outputMidi.begin(), outputMidi.begin() + numOutputMidi, message.midiEvents.begin());
}

BlockProcessor::IoRoutes BlockProcessor::routesOfBuses (juce::AudioPluginInstance& instance, bool isInput)
{
    IoRoutes routes;

    // Most VST2 plug-ins with a sidechain or several outputs show one bus of all their channels:
    // io i is then that bus's channels 2i and 2i + 1, whatever names the layout gives them. With
    // an odd count the last io has only its left: a stereo plug-in's mono sidechain, say.
    if (hasOneWideBus (instance, isInput))
    {
        const auto numChannels = instance.getChannelCountOfBus (isInput, 0);
        const auto numIos = std::min ((numChannels + 1) / 2, int (ShmCapacity::ios));
        const auto offset = instance.getBus (isInput, 0)->getChannelIndexInProcessBlockBuffer (0);

        for (int i = 0; i < numIos; ++i)
            routes[std::size_t (i)] = { offset + 2 * i, 2 * i + 1 < numChannels ? offset + 2 * i + 1 : -1, -1 };

        return routes;
    }

    for (int i = 0; i < std::min (instance.getBusCount (isInput), int (ShmCapacity::ios)); ++i)
    {
        const auto& bus = *instance.getBus (isInput, i);
        const auto& layout = bus.getCurrentLayout();
        const auto offset = bus.getChannelIndexInProcessBlockBuffer (0);
        const auto channelOf = [&] (juce::AudioChannelSet::ChannelType type)
        {
            const auto index = layout.getChannelIndexForType (type);
            return index < 0 ? -1 : offset + index;
        };

        // A bus of its own carries an io's left and right only when it has both; a left alone
        // is a wide bus's last channel.
        const auto left = channelOf (juce::AudioChannelSet::left);
        const auto right = channelOf (juce::AudioChannelSet::right);
        const auto isStereo = left >= 0 && right >= 0;

        routes[std::size_t (i)] = { isStereo ? left : -1, isStereo ? right : -1, channelOf (juce::AudioChannelSet::centre) };
    }

    return routes;
}

void BlockProcessor::reconfigureBuses (juce::AudioPluginInstance& instance, int numInputs, int numOutputs)
{
    // One stereo bus per io, as far as the plug-in allows; refusals are not errors, the block is
    // processed with whatever layout results. A direction that is one bus of more than two
    // channels keeps it: its ios are its channel pairs.
    const auto matchBusCount = [&instance] (bool isInput, int wanted)
    {
        if (hasOneWideBus (instance, isInput))
            return;

        const auto difference = instance.getBusCount (isInput) - wanted;

        for (int i = 0; i < -difference && instance.addBus (isInput); ++i) {}
        for (int i = 0; i < difference && instance.removeBus (isInput); ++i) {}

        for (int bus = 0; bus < instance.getBusCount (isInput); ++bus)
            instance.setChannelLayoutOfBus (isInput, bus, juce::AudioChannelSet::stereo());
    };

    matchBusCount (false, numOutputs);
    matchBusCount (true, numInputs);
    instance.enableAllBuses();
}

void BlockProcessor::ensureProcessBufferFits (juce::AudioPluginInstance& instance)
{
    const auto numChannels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

    if (processBuffer.getNumChannels() < numChannels || processBuffer.getNumSamples() < bufferSize)
        processBuffer.setSize (std::max (numChannels, processBuffer.getNumChannels()),
                               std::max (bufferSize, processBuffer.getNumSamples()));
}

void BlockProcessor::runResetPass (juce::AudioPluginInstance& instance)
{
    // Never more samples than the plug-in was prepared for.
    const auto length = std::min ({ resetPassLength, bufferSize, processBuffer.getNumSamples() });
    const auto numChannels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());

    juce::AudioBuffer<float> view (processBuffer.getArrayOfWritePointers(), numChannels, length);
    view.clear();

    resetMidi.clear();

    for (int note = 0; note < 128; ++note)
    {
        const std::uint8_t noteOff[] = { noteOffStatus, std::uint8_t (note), noteOffVelocity };
        resetMidi.addEvent (noteOff, 3, 0);
    }

    instance.processBlock (view, resetMidi);
    instance.reset();
}

void BlockProcessor::applyAutomation (const ShmMessage& message, int start)
{
    const auto lane = std::size_t (start) / message.parameterSampleStride;

    for (std::uint32_t a = 0; a < message.numParameterAutomations; ++a)
    {
        const auto& automation = message.parameterAutomations[a];

        // A value that is not a number would reach the plug-in's processing and silence or
        // corrupt its output; the parameter keeps the value it had instead.
        const auto value = automation.values[lane];

        if (automation.parameterIndex < parametersByIndex.size() && std::isfinite (value))
            if (auto* parameter = parametersByIndex[automation.parameterIndex])
                parameter->setValue (value);
    }
}

void BlockProcessor::processSegment (ShmMessage& message, juce::AudioPluginInstance& instance, int start, int length,
                                       const IoRoutes& inputs, const IoRoutes& outputs)
{
    applyAutomation (message, start);

    const auto numChannels = std::max (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels());
    juce::AudioBuffer<float> view (processBuffer.getArrayOfWritePointers(), numChannels, length);

    // Whatever no input fills starts silent: never an earlier block's audio.
    view.clear();

    for (int io = 0; io < int (message.numInputs); ++io)
    {
        const auto& route = inputs[std::size_t (io)];
        const auto* left = message.audio[std::size_t (2 * io)].data() + start;
        const auto* right = message.audio[std::size_t (2 * io + 1)].data() + start;

        if (route.left >= 0 && route.right >= 0)
        {
            view.copyFrom (route.left, 0, left, length);
            view.copyFrom (route.right, 0, right, length);
        }
        else if (route.centre >= 0)
        {
            view.copyFrom (route.centre, 0, left, length, 0.5f);
            view.addFrom (route.centre, 0, right, length, 0.5f);
        }
        else if (route.left >= 0)
        {
            view.copyFrom (route.left, 0, left, length);
        }
    }

    segmentMidi.clear();

    for (std::uint32_t i = 0; i < message.numMidiEvents; ++i)
    {
        const auto& event = message.midiEvents[i];

        // Only complete messages reach the plug-in. The event's own bytes are all there is: its
        // slot beyond them still holds an earlier event's data.
        const auto messageLength = completeMidiMessageLength (event.data.data(), std::min (std::size_t (event.size), event.data.size()));

        if (messageLength == 0)
            continue;

        if (event.sampleOffset >= std::uint32_t (start) && event.sampleOffset < std::uint32_t (start + length))
            segmentMidi.addEvent (event.data.data(), int (messageLength), int (event.sampleOffset) - start);
    }

    instance.processBlock (view, segmentMidi);

    for (const auto metadata : segmentMidi)
    {
        if (metadata.samplePosition < 0 || metadata.samplePosition >= length
            || metadata.numBytes > int (ShmCapacity::midiEventData) || numOutputMidi >= ShmCapacity::midiEvents)
            continue;

        auto& event = outputMidi[numOutputMidi++];
        event.sampleOffset = std::uint32_t (metadata.samplePosition + start);
        event.size = std::uint8_t (metadata.numBytes);
        std::copy (metadata.data, metadata.data + metadata.numBytes, event.data.begin());
    }

    for (int io = 0; io < int (message.numOutputs); ++io)
    {
        const auto& route = outputs[std::size_t (io)];
        auto* left = message.audio[std::size_t (2 * io)].data() + start;
        auto* right = message.audio[std::size_t (2 * io + 1)].data() + start;

        if (route.left >= 0 && route.right >= 0)
        {
            juce::FloatVectorOperations::copy (left, view.getReadPointer (route.left), length);
            juce::FloatVectorOperations::copy (right, view.getReadPointer (route.right), length);
        }
        else if (route.centre >= 0)
        {
            juce::FloatVectorOperations::copyWithMultiply (left, view.getReadPointer (route.centre), 0.5f, length);
            juce::FloatVectorOperations::copyWithMultiply (right, view.getReadPointer (route.centre), 0.5f, length);
        }
        else if (route.left >= 0)
        {
            // The plug-in has no channel for this io's right: silent, never what the request or
            // an earlier block left there.
            juce::FloatVectorOperations::copy (left, view.getReadPointer (route.left), length);
            juce::FloatVectorOperations::clear (right, length);
        }
        else if (io >= int (message.numInputs))
        {
            // No bus wrote this io and the request did not fill it: it would carry an earlier
            // block's audio. An io the request filled keeps its samples.
            juce::FloatVectorOperations::clear (left, length);
            juce::FloatVectorOperations::clear (right, length);
        }
    }

    playHead.advance (length, double (sampleRate));
}
