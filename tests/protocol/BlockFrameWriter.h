#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <vector>

/** Builds binary block frames for tests, field by field, little-endian. */
class BlockFrameWriter
{
public:
    static constexpr std::uint32_t endMark = 0xFFFFFFFF;

    BlockFrameWriter& u32 (std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back (static_cast<std::byte> (value >> (8 * i)));
        return *this;
    }

    BlockFrameWriter& u8 (std::uint8_t value)
    {
        bytes.push_back (std::byte { value });
        return *this;
    }

    BlockFrameWriter& data (std::initializer_list<std::uint8_t> values)
    {
        for (auto value : values)
            u8 (value);
        return *this;
    }

    BlockFrameWriter& f32 (float value)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, &value, sizeof bits);
        return u32 (bits);
    }

    /** count samples: first, first + step, first + 2 × step, ... */
    BlockFrameWriter& ramp (std::size_t count, float first, float step = 1.0f)
    {
        for (std::size_t i = 0; i < count; ++i)
            f32 (first + step * static_cast<float> (i));
        return *this;
    }

    BlockFrameWriter& end() { return u32 (endMark); }

    /** One MIDI event: its sample offset, size and data. */
    BlockFrameWriter& midiEvent (std::uint32_t sampleOffset, std::initializer_list<std::uint8_t> eventData)
    {
        u32 (sampleOffset).u8 (static_cast<std::uint8_t> (eventData.size()));
        return data (eventData);
    }

    /** One run of an automation: its first entry, its count and count values. */
    BlockFrameWriter& run (std::uint32_t start, std::uint32_t count, float first, float step = 1.0f)
    {
        u32 (start).u32 (count);
        return ramp (count, first, step);
    }

    /** The io counts with no audio: no inputs, no outputs, no samples. */
    BlockFrameWriter& noAudio() { return u32 (0).u32 (0).u32 (0); }

    /** A tag, no MIDI events and no automations (stride 1): the frame then goes on with the ios. */
    static BlockFrameWriter startWithoutEvents (std::uint32_t tag = 7)
    {
        BlockFrameWriter writer;
        writer.u32 (tag).end().u32 (0).u32 (1);
        return writer;
    }

    std::span<const std::byte> span() const { return bytes; }

    std::vector<std::byte> bytes;
};
