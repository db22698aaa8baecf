/*
 * Turns a processed shared-memory message back into a reply for the page, with shm_to_wire
 * choosing the encoder by messageType. For an audio block, the capacities are checked first and
 * the exact reply length is computed. The caller's buffer is then grown to that length if needed,
 * and the tag, MIDI events, end mark and output channels are written in that order. A transport
 * message becomes its JSON latency text, copied into the same buffer.
 */
#include "protocol/BlockReplyFrame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "protocol/LittleEndian.h"

namespace
{

constexpr std::uint32_t endMark = 0xFFFFFFFF;

/** The parser and the processing keep a block within its arrays; should either ever fail to,
    the block is refused rather than read past them. */
void checkWithinCapacities (const ShmMessage& message)
{
    // Without this check the length sum and the copy loops below would read beyond midiEvents,
    // audio or an event's data array.
    bool isWithin = message.numMidiEvents <= ShmCapacity::midiEvents
                 && message.numOutputs <= ShmCapacity::ios
                 && message.numSamplesPerChannel <= ShmCapacity::samplesPerChannel;

    for (std::uint32_t i = 0; isWithin && i < message.numMidiEvents; ++i)
        isWithin = message.midiEvents[i].size <= ShmCapacity::midiEventData;

    if (! isWithin)
        throw std::logic_error ("shm_to_wire: block exceeds its capacities");
}

std::size_t blockReplyLength (const ShmMessage& message)
{
    // Each event adds 5 bytes (offset and size) plus its data; e.g. two 3-byte events and one
    // output io of 128 samples give 8 + 16 + 1024 = 1048.
    std::size_t length = 8; // tag and end mark

    for (std::uint32_t i = 0; i < message.numMidiEvents; ++i)
        length += 5 + message.midiEvents[i].size;

    return length + std::size_t { message.numOutputs } * message.numSamplesPerChannel * 2 * sizeof (float);
}

std::span<const std::byte> encodeBlockReply (const ShmMessage& message, std::vector<std::byte>& replyBuffer)
{
    checkWithinCapacities (message);

    const auto length = blockReplyLength (message);
    // The buffer only grows, so the returned span covers exactly length bytes while the buffer
    // itself may be larger.
    if (replyBuffer.size() < length)
        replyBuffer.resize (length);

    auto* out = replyBuffer.data();
    littleEndian::storeU32 (out, message.blockTag);
    out += 4;

    for (std::uint32_t i = 0; i < message.numMidiEvents; ++i)
    {
        const auto& event = message.midiEvents[i];

        littleEndian::storeU32 (out, event.sampleOffset);
        out[4] = std::byte { event.size };
        std::transform (event.data.begin(), event.data.begin() + event.size, out + 5, [] (std::uint8_t b) { return std::byte { b }; });
        out += 5 + event.size;
    }

    littleEndian::storeU32 (out, endMark);
    out += 4;

    // Channel 2 * io is an io's left and 2 * io + 1 its right, so this writes the outputs io by
    // io.
    for (std::uint32_t channel = 0; channel < 2 * message.numOutputs; ++channel)
    {
        littleEndian::storeFloats (out, message.audio[channel].data(), message.numSamplesPerChannel);
        out += message.numSamplesPerChannel * sizeof (float);
    }

    return { replyBuffer.data(), length };
}

std::span<const std::byte> encodeTransportReply (const ShmMessage& message, std::vector<std::byte>& replyBuffer)
{
    const auto text = encodeSamplesLatencyMessage (message.samplesLatency);
    if (replyBuffer.size() < text.size())
        replyBuffer.resize (text.size());

    std::memcpy (replyBuffer.data(), text.data(), text.size());
    return { replyBuffer.data(), text.size() };
}

} // namespace

std::span<const std::byte> shm_to_wire (const ShmMessage& message, std::vector<std::byte>& replyBuffer)
{
    switch (message.messageType)
    {
        case ShmMessageType::audioBlock: return encodeBlockReply (message, replyBuffer);
        case ShmMessageType::transport: return encodeTransportReply (message, replyBuffer);
        default: throw std::runtime_error ("shm_to_wire: unknown messageType");
    }
}
