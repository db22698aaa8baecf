#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/ControlMessages.h"

/** The fixed capacities of one block, shared by the frame parser, the block processing and
    the reply encoder. */
struct ShmCapacity
{
    static constexpr std::size_t ios = 4;                      // stereo ios in either direction
    static constexpr std::size_t channels = 2 * ios;           // channel 2i is io i's left, 2i + 1 its right
    static constexpr std::size_t samplesPerChannel = 4096;
    static constexpr std::size_t midiEvents = 2048;            // in either direction
    static constexpr std::size_t midiEventData = 5;            // bytes of the largest event
    static constexpr std::size_t automations = 256;
    static constexpr std::size_t automationLane = 4096;        // entries of one automation lane
};

/** The values of ShmMessage::messageType. Other values can occur and are refused by whoever
    meets them. */
struct ShmMessageType
{
    static constexpr std::uint32_t audioBlock = 0;
    static constexpr std::uint32_t transport = 1;
};

struct ShmMidiEvent
{
    std::uint32_t sampleOffset = 0;   // position within the block
    std::uint8_t size = 0;            // 0 to ShmCapacity::midiEventData
    std::array<std::uint8_t, ShmCapacity::midiEventData> data {};
};

struct ShmParameterAutomation
{
    std::uint32_t parameterIndex = 0;

    /** Entry k is the parameter's value from sample k × parameterSampleStride of the block on. */
    std::array<float, ShmCapacity::automationLane> values {};
};

/** The worker's one in-memory message: either an audio block (parsed from the page's frame,
    processed in place, and encoded back as the reply) or a transport change.

    It holds every buffer a block can need, so it is several megabytes: make it once, on the heap
    or as a member of a heap object, and reuse it for every message. It is only used on the
    worker server's thread, so it has no lock.
*/
struct ShmMessage
{
    std::uint32_t messageType = ShmMessageType::audioBlock;

    /** Set by the resetPlugin operation, cleared by the next audio block that is processed.
        It keeps its value across messages of both kinds. */
    bool resetRequested = false;

    // An audio block. After parsing, numInputs, numOutputs and numSamplesPerChannel are within
    // the capacities, and the first numMidiEvents events and numParameterAutomations lanes are
    // the frame's. After processing, the events and the output ios' channels are the plug-in's.
    std::uint32_t blockTag = 0;
    std::uint32_t numInputs = 0;
    std::uint32_t numOutputs = 0;
    std::uint32_t numSamplesPerChannel = 0;
    std::uint32_t numMidiEvents = 0;
    std::uint32_t numParameterAutomations = 0;
    std::uint32_t parameterSampleStride = 0;
    std::array<std::array<float, ShmCapacity::samplesPerChannel>, ShmCapacity::channels> audio {};
    std::array<ShmMidiEvent, ShmCapacity::midiEvents> midiEvents {};
    std::array<ShmParameterAutomation, ShmCapacity::automations> parameterAutomations {};

    // A transport change, from the setTransportState operation.
    ShmSetTransportData transport {};

    /** The plug-in's latency, written by the processing of a transport message. */
    std::int32_t samplesLatency = 0;

    /** Makes this a transport message carrying the given transport, with no latency known yet. */
    void setTransport (const ShmSetTransportData& newTransport)
    {
        messageType = ShmMessageType::transport;
        transport = newTransport;
        samplesLatency = 0;
    }
};
