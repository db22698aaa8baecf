/*
 * Checks shm_to_wire, which writes a ShmMessage's reply into the caller's buffer and returns a
 * span over it. A block reply holds the tag, each MIDI event as sample offset, size byte and data,
 * the end mark, then two channels of samples per output. A transport message yields JSON with the
 * latency instead. The buffer only grows while the span carries each reply's own length, and
 * messages over the capacities or of an unknown type are refused. The last test runs
 * parseBlockFrame and then shm_to_wire on an untouched message.
 */
#include "protocol/BlockReplyFrame.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "protocol/BlockFrame.h"
#include "protocol/BlockFrameWriter.h"

namespace
{

// Reads a little-endian u32, the byte order the writer uses.
std::uint32_t u32At (std::span<const std::byte> bytes, std::size_t position)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::to_integer<std::uint32_t> (bytes[position + static_cast<std::size_t> (i)]) << (8 * i);
    return value;
}

float f32At (std::span<const std::byte> bytes, std::size_t position)
{
    const auto bits = u32At (bytes, position);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

std::string_view textOf (std::span<const std::byte> bytes)
{
    // Views the reply bytes as characters so that the JSON reply compares as text.
    return { reinterpret_cast<const char*> (bytes.data()), bytes.size() };
}

void setEvent (ShmMidiEvent& event, std::uint32_t sampleOffset, std::initializer_list<std::uint8_t> data)
{
    event.sampleOffset = sampleOffset;
    event.size = static_cast<std::uint8_t> (data.size());
    std::copy (data.begin(), data.end(), event.data.begin());
}

} // namespace

TEST (BlockReplyFrame, BlockReplyCarriesTagEventsEndMarkAndOutputChannels)
{
    auto message = std::make_unique<ShmMessage>();
    message->blockTag = 0x01020304;
    message->numMidiEvents = 3;
    setEvent (message->midiEvents[0], 0, { 0x90, 60, 100 });
    setEvent (message->midiEvents[1], 64, { 0x80, 60, 0 });
    setEvent (message->midiEvents[2], 127, { 0xF8 });
    message->numInputs = 1;
    message->numOutputs = 2;
    message->numSamplesPerChannel = 128;
    // Every channel is filled, so the checks below show which channels the reply takes.
    for (std::size_t channel = 0; channel < ShmCapacity::channels; ++channel)
        for (std::size_t i = 0; i < 128; ++i)
            message->audio[channel][i] = static_cast<float> (channel * 1000 + i);

    std::vector<std::byte> buffer;
    const auto reply = shm_to_wire (*message, buffer);

    // 8 for tag and end mark, 5 + 3, 5 + 3 and 5 + 1 for the events, and 2 outputs × 2 channels ×
    // 128 samples × 4 bytes = 2048.
    ASSERT_EQ (reply.size(), 8u + 8 + 8 + 6 + 2048);
    EXPECT_EQ (u32At (reply, 0), 0x01020304u);

    // Event 0 has its offset at 4, size at 8 and data at 9 to 11. Event 1 starts at 12 and event 2
    // at 20, with its size at 24, so the end mark falls at 26 and audio starts at 30.
    EXPECT_EQ (u32At (reply, 4), 0u);
    EXPECT_EQ (std::to_integer<int> (reply[8]), 3);
    EXPECT_EQ (std::to_integer<int> (reply[9]), 0x90);
    EXPECT_EQ (std::to_integer<int> (reply[11]), 100);
    EXPECT_EQ (u32At (reply, 12), 64u);
    EXPECT_EQ (u32At (reply, 20), 127u);
    EXPECT_EQ (std::to_integer<int> (reply[24]), 1);
    EXPECT_EQ (std::to_integer<int> (reply[25]), 0xF8);
    EXPECT_EQ (u32At (reply, 26), 0xFFFFFFFFu);

    // io 0 left and right, then io 1 left and right, 128 samples each.
    for (std::size_t channel = 0; channel < 4; ++channel)
    {
        // Output channel c comes from audio[c] whatever numInputs is, so with one input the reply
        // still begins with channel 0's values.
        const auto start = 30 + channel * 128 * 4;
        EXPECT_EQ (f32At (reply, start), static_cast<float> (channel * 1000));
        EXPECT_EQ (f32At (reply, start + 127 * 4), static_cast<float> (channel * 1000 + 127));
    }
}

TEST (BlockReplyFrame, EachReplyCarriesItsOwnLengthWhileTheBufferKeepsTheLargest)
{
    auto message = std::make_unique<ShmMessage>();
    std::vector<std::byte> buffer;

    message->blockTag = 5;
    message->numOutputs = 4;
    message->numSamplesPerChannel = 4096;
    // 8 + 4 × 4096 × 8 = 131080 bytes.
    EXPECT_EQ (shm_to_wire (*message, buffer).size(), 8u + 4 * 4096 * 8);
    const auto largest = buffer.size();

    message->numOutputs = 0;
    message->numSamplesPerChannel = 0;
    const auto small = shm_to_wire (*message, buffer);
    ASSERT_EQ (small.size(), 8u);
    EXPECT_EQ (u32At (small, 0), 5u);
    EXPECT_EQ (u32At (small, 4), 0xFFFFFFFFu);
    // The small reply starts at the same storage, so the buffer was reused, and its size stays at
    // the largest.
    EXPECT_EQ (small.data(), buffer.data());
    EXPECT_EQ (buffer.size(), largest);
}

TEST (BlockReplyFrame, TransportMessageGivesTheLatencyAsJson)
{
    auto message = std::make_unique<ShmMessage>();
    std::vector<std::byte> buffer (4096);

    message->setTransport ({ 120.0f, 4, 4, 0, 0, 0, true, false, false });
    EXPECT_EQ (textOf (shm_to_wire (*message, buffer)), R"({"samplesLatency":0})");

    message->samplesLatency = 512;
    EXPECT_EQ (textOf (shm_to_wire (*message, buffer)), R"({"samplesLatency":512})");
    // The 4096-byte buffer is not resized for the short JSON; only the returned span has the
    // text's length.
    EXPECT_EQ (buffer.size(), 4096u);
}

TEST (BlockReplyFrame, MessagesItCannotEncodeAreRefused)
{
    struct Case
    {
        const char* name;
        std::function<void (ShmMessage&)> change;
        std::string expected;
    };

    // The first row sets a type value the encoder does not handle; each other row goes one past a
    // single capacity.
    const Case cases[] = {
        { "unknown message type", [] (ShmMessage& m) { m.messageType = 2; }, "shm_to_wire: unknown messageType" },
        { "too many outputs", [] (ShmMessage& m) { m.numOutputs = 5; }, "shm_to_wire: block exceeds its capacities" },
        { "too many samples", [] (ShmMessage& m) { m.numSamplesPerChannel = 4097; }, "shm_to_wire: block exceeds its capacities" },
        { "too many events", [] (ShmMessage& m) { m.numMidiEvents = 2049; }, "shm_to_wire: block exceeds its capacities" },
        { "event too long", [] (ShmMessage& m) { m.numMidiEvents = 1; m.midiEvents[0].size = 6; }, "shm_to_wire: block exceeds its capacities" },
    };

    std::vector<std::byte> buffer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto message = std::make_unique<ShmMessage>();
        c.change (*message);

        // Any exception type is caught, and ADD_FAILURE marks the row if nothing throws.
        try
        {
            shm_to_wire (*message, buffer);
            ADD_FAILURE() << "no exception";
        }
        catch (const std::exception& e)
        {
            EXPECT_EQ (std::string (e.what()), c.expected);
        }
    }
}

TEST (BlockReplyFrame, UnprocessedBlockComesBackAsItCame)
{
    // Before a plug-in has loaded a block passes through: the reply echoes events and input audio.
    const auto frame = BlockFrameWriter()
                           .u32 (42)
                           .midiEvent (1, { 0x90, 64, 127 })
                           .midiEvent (2, {})
                           .end()
                           .u32 (0)
                           .u32 (1)
                           .u32 (2)
                           .u32 (2)
                           .u32 (3)
                           .ramp (12, 0.5f, 0.5f);

    auto message = std::make_unique<ShmMessage>();
    // There are no automations and nothing changes after parsing, so the outputs read the channels
    // the inputs were parsed into: 2 outputs × 2 channels × 3 samples gives back the same 12
    // floats.
    parseBlockFrame (frame.span(), *message);

    std::vector<std::byte> buffer;
    const auto reply = shm_to_wire (*message, buffer);

    const auto expected = BlockFrameWriter()
                              .u32 (42)
                              .midiEvent (1, { 0x90, 64, 127 })
                              .midiEvent (2, {})
                              .end()
                              .ramp (12, 0.5f, 0.5f);

    ASSERT_EQ (reply.size(), expected.bytes.size());
    EXPECT_TRUE (std::equal (reply.begin(), reply.end(), expected.bytes.begin()));
}
