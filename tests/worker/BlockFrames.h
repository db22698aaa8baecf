/*
 * Builds the binary audio-block frames sent to a worker and parses the reply frames it returns,
 * for worker tests. Block::toFrame writes a tag, the MIDI events, the automation lanes, the io
 * counts and then every input channel. readReply parses a tag, MIDI events up to the end mark and
 * then numOutputs stereo pairs of numSamples floats. It must be given the same numSamples and
 * numOutputs as the block, because the reply does not state them. rampSamples gives distinct
 * non-zero samples, so a dropped or moved sample shows.
 */
#pragma once

#include "protocol/BlockFrameWriter.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

/*  Audio blocks as the page sends them and the replies as it reads them. */
namespace worker_test
{

struct MidiEvent
{
    std::uint32_t sampleOffset = 0;
    std::vector<std::uint8_t> bytes;

    bool operator== (const MidiEvent&) const = default;
};

/** One automation lane: its parameter and its points (lane entry, value). */
struct Automation
{
    std::uint32_t parameterIndex = 0;
    std::vector<std::pair<std::uint32_t, float>> points;
};

/** A stereo pair of channels of numSamples each. */
struct StereoIo
{
    std::vector<float> left, right;
};

/** A block of stereo ios, one in and one out unless told otherwise, as a binary frame. */
struct Block
{
    std::uint32_t tag = 1;
    std::uint32_t numSamples = 128;
    std::uint32_t stride = 128;
    std::vector<MidiEvent> midi;
    std::vector<Automation> automations;
    std::vector<float> left, right;   // input io 0, numSamples each
    std::vector<StereoIo> moreInputs; // input ios 1 and up
    std::uint32_t numOutputs = 1;

    std::string toFrame() const
    {
        BlockFrameWriter writer;
        writer.u32 (tag);

        for (const auto& event : midi)
        {
            // Each event is its offset, a one-byte length and the bytes; longer events keep only
            // the low byte of their length.
            writer.u32 (event.sampleOffset).u8 (static_cast<std::uint8_t> (event.bytes.size()));

            for (auto byte : event.bytes)
                writer.u8 (byte);
        }

        // end() closes the MIDI list, then the lane count and stride follow.
        writer.end().u32 (static_cast<std::uint32_t> (automations.size())).u32 (stride);

        for (const auto& automation : automations)
        {
            writer.u32 (automation.parameterIndex);

            for (const auto& [entry, value] : automation.points)
                writer.u32 (entry).u32 (1).f32 (value);

            writer.end();
        }

        // Input ios count io 0 plus moreInputs; 2 extra inputs give 3.
        writer.u32 (1 + static_cast<std::uint32_t> (moreInputs.size())).u32 (numOutputs).u32 (numSamples);

        std::vector<const std::vector<float>*> channels { &left, &right };

        for (const auto& io : moreInputs)
            channels.insert (channels.end(), { &io.left, &io.right });

        for (const auto* channel : channels)
            for (std::uint32_t i = 0; i < numSamples; ++i)
                writer.f32 (i < channel->size() ? (*channel)[i] : 0.0f);

        return { reinterpret_cast<const char*> (writer.bytes.data()), writer.bytes.size() };
    }
};

/** A reply frame, read back. */
struct Reply
{
    std::uint32_t tag = 0;
    std::vector<MidiEvent> midi;
    std::vector<float> left, right;   // output io 0
    std::vector<StereoIo> moreOutputs; // output ios 1 and up
};

inline Reply readReply (const std::string& frame, std::uint32_t numSamples, std::uint32_t numOutputs = 1)
{
    std::size_t position = 0;

    auto u32 = [&]
    {
        if (position + 4 > frame.size())
            throw std::runtime_error ("reply too short");

        std::uint32_t value = 0;

        // Little-endian: the bytes 01 02 00 00 read as 0x201, which is 513.
        for (int i = 0; i < 4; ++i)
            value |= std::uint32_t (std::uint8_t (frame[position + i])) << (8 * i);

        position += 4;
        return value;
    };

    auto f32 = [&]
    {
        const auto bits = u32();
        float value = 0;
        // Reinterprets the 32 bits as a float without conversion.
        std::memcpy (&value, &bits, sizeof value);
        return value;
    };

    Reply reply;
    reply.tag = u32();

    for (auto offset = u32(); offset != BlockFrameWriter::endMark; offset = u32())
    {
        MidiEvent event { offset, {} };
        // at() throws std::out_of_range when the frame ends inside an event.
        const auto size = std::uint8_t (frame.at (position++));

        for (std::uint8_t i = 0; i < size; ++i)
            event.bytes.push_back (std::uint8_t (frame.at (position++)));

        reply.midi.push_back (event);
    }

    if (numOutputs > 1)
        reply.moreOutputs.resize (numOutputs - 1);

    std::vector<std::vector<float>*> channels;

    // numOutputs 0 means no channels; 3 gives left, right and two more pairs, six channels in all.
    if (numOutputs > 0)
        channels = { &reply.left, &reply.right };

    for (auto& io : reply.moreOutputs)
        channels.insert (channels.end(), { &io.left, &io.right });

    for (auto* channel : channels)
        for (std::uint32_t i = 0; i < numSamples; ++i)
            channel->push_back (f32());

    // With no MIDI, 128 samples and one output, a reply is exactly 4 + 4 + 1024 = 1032 bytes.
    if (position != frame.size())
        throw std::runtime_error ("reply longer than its block");

    return reply;
}

/** Samples that differ from each other and from zero. */
inline std::vector<float> rampSamples (std::uint32_t count, float first = 0.01f, float step = 0.001f)
{
    std::vector<float> samples;

    // With the defaults, three samples are 0.01, 0.011 and 0.012.
    for (std::uint32_t i = 0; i < count; ++i)
        samples.push_back (first + step * float (i));

    return samples;
}

} // namespace worker_test
