#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

/** Reading and writing the little-endian values of the binary block frames. Sources and
    destinations in frames need no alignment. On a little-endian machine sample runs are plain
    block copies. */
namespace littleEndian
{

inline std::uint32_t loadU32 (const std::byte* source)
{
    return std::to_integer<std::uint32_t> (source[0])
         | (std::to_integer<std::uint32_t> (source[1]) << 8)
         | (std::to_integer<std::uint32_t> (source[2]) << 16)
         | (std::to_integer<std::uint32_t> (source[3]) << 24);
}

inline void storeU32 (std::byte* destination, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        destination[i] = static_cast<std::byte> (value >> (8 * i));
}

inline void loadFloats (float* destination, const std::byte* source, std::size_t count)
{
    if (count == 0)
        return;

    if constexpr (std::endian::native == std::endian::little)
        std::memcpy (destination, source, count * sizeof (float));
    else
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = std::bit_cast<float> (loadU32 (source + 4 * i));
}

inline void storeFloats (std::byte* destination, const float* source, std::size_t count)
{
    if (count == 0)
        return;

    if constexpr (std::endian::native == std::endian::little)
        std::memcpy (destination, source, count * sizeof (float));
    else
        for (std::size_t i = 0; i < count; ++i)
            storeU32 (destination + 4 * i, std::bit_cast<std::uint32_t> (source[i]));
}

} // namespace littleEndian
