#include "protocol/BlockFrame.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/LittleEndian.h"

namespace
{

constexpr const char* messageTooShort = "message too short";
constexpr const char* tooManyMidiEvents = "too many midi events";
constexpr const char* midiEventTooLong = "midi event too long";
constexpr const char* tooManyParameterAutomations = "too many parameter automations";
constexpr const char* parameterAutomationTooLong = "parameter automation too long";
constexpr const char* tooManyIos = "too many ios";
constexpr const char* tooManySamplesPerChannel = "too many samples per channel";

constexpr std::uint32_t endMark = 0xFFFFFFFF;

/** Hands out the frame's fields in order, refusing any that would reach past its end. */
class FrameReader
{
public:
    explicit FrameReader (std::span<const std::byte> frame) : frame (frame) {}

    std::uint32_t readU32() { return littleEndian::loadU32 (take (4)); }

    std::uint8_t readU8() { return std::to_integer<std::uint8_t> (*take (1)); }

    void readBytes (std::uint8_t* destination, std::size_t count)
    {
        const auto* source = take (count);
        std::transform (source, source + count, destination, [] (std::byte b) { return std::to_integer<std::uint8_t> (b); });
    }

    void readFloats (float* destination, std::size_t count)
    {
        littleEndian::loadFloats (destination, take (count * sizeof (float)), count);
    }

    std::size_t floatsLeft() const { return (frame.size() - position) / sizeof (float); }

private:
    const std::byte* take (std::size_t count)
    {
        if (frame.size() - position < count)
            throw std::runtime_error (messageTooShort);

        const auto* start = frame.data() + position;
        position += count;
        return start;
    }

    std::span<const std::byte> frame;
    std::size_t position = 0;
};

/** Rebuilds one automation lane from its runs of points. */
class LaneBuilder
{
public:
    explicit LaneBuilder (std::array<float, ShmCapacity::automationLane>& lane) : lane (lane) {}

    /** Places count values from the frame at entries start onwards. A run that would reach
        past the lane's end places the values that fit and then throws; the end is computed in
        64 bits so that a huge start or count cannot wrap round to a small entry. */
    void placeRun (FrameReader& reader, std::uint32_t start, std::uint32_t count)
    {
        if (count == 0)
            return;

        const std::uint64_t end = std::uint64_t { start } + count;
        const std::uint64_t fitting = start < lane.size() ? std::min<std::uint64_t> (end, lane.size()) - start : 0;
        const auto placeable = static_cast<std::size_t> (std::min<std::uint64_t> (fitting, reader.floatsLeft()));

        if (placeable > 0)
        {
            holdUpTo (start);
            reader.readFloats (lane.data() + start, placeable);
            lastPoint = start + placeable - 1;
            held = lane[lastPoint];
            hasPoint = true;
        }

        // The limit is checked before a value is read, so it wins over a frame that ends too.
        if (placeable < count)
            throw std::runtime_error (placeable == fitting ? parameterAutomationTooLong : messageTooShort);
    }

    /** Holds the last point to the end of the lane; a lane without points is all zeros. */
    void finish()
    {
        if (hasPoint)
            std::fill (lane.begin() + static_cast<std::ptrdiff_t> (lastPoint) + 1, lane.end(), held);
        else
            lane.fill (0.0f);
    }

private:
    /** A point holds until the next one above it; a point below the last one fills nothing. */
    void holdUpTo (std::size_t entry)
    {
        if (lastPoint < entry)
            std::fill (lane.begin() + static_cast<std::ptrdiff_t> (lastPoint), lane.begin() + static_cast<std::ptrdiff_t> (entry), held);
    }

    std::array<float, ShmCapacity::automationLane>& lane;
    float held = 0.0f;
    std::size_t lastPoint = 0;
    bool hasPoint = false;
};

void readMidiEvents (FrameReader& reader, ShmMessage& message)
{
    message.numMidiEvents = 0;

    for (auto word = reader.readU32(); word != endMark; word = reader.readU32())
    {
        if (message.numMidiEvents == ShmCapacity::midiEvents)
            throw std::runtime_error (tooManyMidiEvents);

        auto& event = message.midiEvents[message.numMidiEvents];
        event.sampleOffset = word;

        const auto size = reader.readU8();
        if (size > ShmCapacity::midiEventData)
            throw std::runtime_error (midiEventTooLong);

        event.size = size;
        reader.readBytes (event.data.data(), size);
        ++message.numMidiEvents;
    }
}

void readAutomation (FrameReader& reader, ShmParameterAutomation& automation)
{
    automation.parameterIndex = reader.readU32();

    LaneBuilder lane (automation.values);

    for (auto start = reader.readU32(); start != endMark; start = reader.readU32())
        lane.placeRun (reader, start, reader.readU32());

    lane.finish();
}

void readParameterAutomations (FrameReader& reader, ShmMessage& message)
{
    const auto count = reader.readU32();
    if (count > ShmCapacity::automations)
        throw std::runtime_error (tooManyParameterAutomations);

    message.numParameterAutomations = count;
    message.parameterSampleStride = reader.readU32();

    for (std::uint32_t i = 0; i < count; ++i)
        readAutomation (reader, message.parameterAutomations[i]);
}

void readAudio (FrameReader& reader, ShmMessage& message)
{
    const auto inputs = reader.readU32();
    const auto outputs = reader.readU32();
    if (inputs > ShmCapacity::ios || outputs > ShmCapacity::ios)
        throw std::runtime_error (tooManyIos);

    message.numInputs = inputs;
    message.numOutputs = outputs;

    const auto samples = reader.readU32();
    if (samples > ShmCapacity::samplesPerChannel)
        throw std::runtime_error (tooManySamplesPerChannel);

    message.numSamplesPerChannel = samples;

    for (std::uint32_t io = 0; io < inputs; ++io)
    {
        reader.readFloats (message.audio[2 * io].data(), samples);
        reader.readFloats (message.audio[2 * io + 1].data(), samples);
    }
}

} // namespace

void parseBlockFrame (std::span<const std::byte> frame, ShmMessage& message)
{
    FrameReader reader (frame);

    message.messageType = ShmMessageType::audioBlock;
    message.blockTag = reader.readU32();
    readMidiEvents (reader, message);
    readParameterAutomations (reader, message);
    readAudio (reader, message);
}
