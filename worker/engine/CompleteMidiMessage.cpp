#include "worker/engine/CompleteMidiMessage.h"

namespace
{

constexpr std::uint8_t firstStatus = 0x80;
constexpr std::uint8_t systemExclusiveStart = 0xF0;
constexpr std::uint8_t systemExclusiveEnd = 0xF7;

/** Bytes in the message a status byte starts, for every status but the system-exclusive start;
    0 for status bytes that start no message. */
std::size_t lengthOfStatus (std::uint8_t status) noexcept
{
    if (status < 0xF0)
    {
        const auto kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;   // program change and channel pressure have one data byte
    }

    switch (status)
    {
        case 0xF1: return 2;   // time-code quarter frame
        case 0xF2: return 3;   // song position
        case 0xF3: return 2;   // song select
        case 0xF6:             // tune request
        case 0xF8: case 0xFA: case 0xFB: case 0xFC: case 0xFE:   // real-time messages
            return 1;
        default:
            return 0;
    }
}

} // namespace

std::size_t completeMidiMessageLength (const std::uint8_t* bytes, std::size_t size) noexcept
{
    if (size == 0 || bytes[0] < firstStatus)
        return 0;

    if (bytes[0] == systemExclusiveStart)
    {
        for (std::size_t i = 1; i < size; ++i)
        {
            if (bytes[i] == systemExclusiveEnd)
                return i + 1;

            if (bytes[i] >= firstStatus)
                return 0;
        }

        return 0;
    }

    const auto length = lengthOfStatus (bytes[0]);

    if (length == 0 || length > size)
        return 0;

    for (std::size_t i = 1; i < length; ++i)
        if (bytes[i] >= firstStatus)
            return 0;

    return length;
}
