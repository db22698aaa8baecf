#pragma once

#include "protocol/ShmMessage.h"

#include <initializer_list>
#include <memory>

namespace engine_test
{

/** A sample value that tells its channel and position apart: channel × 1000 + position + 1,
    scaled so that every value is exact in a float. */
inline float distinctSample (std::size_t channel, std::size_t position)
{
    return float (channel * 1000 + position + 1) / 8.0f;
}

/** An audio block of numSamples with distinct input samples in every channel, no MIDI and no
    automation; the stride is the whole block unless given. */
inline std::unique_ptr<ShmMessage> makeBlock (std::uint32_t numSamples, std::uint32_t numInputs = 1, std::uint32_t numOutputs = 1,
                                              std::uint32_t stride = 0)
{
    auto message = std::make_unique<ShmMessage>();
    message->messageType = ShmMessageType::audioBlock;
    message->numSamplesPerChannel = numSamples;
    message->parameterSampleStride = stride == 0 ? numSamples : stride;
    message->numInputs = numInputs;
    message->numOutputs = numOutputs;

    for (std::size_t channel = 0; channel < ShmCapacity::channels; ++channel)
        for (std::size_t i = 0; i < ShmCapacity::samplesPerChannel; ++i)
            message->audio[channel][i] = distinctSample (channel, i);

    return message;
}

/** Adds an automation lane whose first entries are the values given, one per sub-block; the
    rest of the lane holds the last one. */
inline void addAutomation (ShmMessage& message, std::uint32_t parameterIndex, std::initializer_list<float> values)
{
    auto& automation = message.parameterAutomations[message.numParameterAutomations++];
    automation.parameterIndex = parameterIndex;

    std::size_t entry = 0;

    for (auto value : values)
        automation.values[entry++] = value;

    for (; entry < automation.values.size(); ++entry)
        automation.values[entry] = *(values.end() - 1);
}

inline void addMidi (ShmMessage& message, std::uint32_t sampleOffset, std::initializer_list<std::uint8_t> bytes)
{
    auto& event = message.midiEvents[message.numMidiEvents++];
    event.sampleOffset = sampleOffset;
    event.size = std::uint8_t (bytes.size());
    std::copy (bytes.begin(), bytes.end(), event.data.begin());
}

/** A transport message: playing from a position at a tempo, 4/4, no loop unless given. */
inline void makeTransport (ShmMessage& message, float bpm, std::int64_t samplePosition, bool playing = true)
{
    message.setTransport ({ bpm, 4, 4, samplePosition, 0, 0, playing, false, false });
}

} // namespace engine_test
