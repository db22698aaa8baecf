/*
 * Decodes base64 through a 256-entry table, built at compile time, that gives each byte its
 * six-bit value, 64 for "=" or 0xFF otherwise; decodeBase64 writes three bytes per full group into
 * a string sized for the largest result and trims it to what was written.
 */
#include "protocol/Base64Decoding.h"

#include <array>
#include <cstdint>

namespace
{

constexpr std::uint8_t padding = 64;
constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodingTable()
{
    std::array<std::uint8_t, 256> table {};

    for (auto& entry : table)
        entry = invalid;

    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    for (std::size_t value = 0; value < alphabet.size(); ++value)
        table[static_cast<unsigned char> (alphabet[value])] = static_cast<std::uint8_t> (value);

    table['='] = padding;
    return table;
}

constexpr auto decodingTable = makeDecodingTable();

} // namespace

std::string decodeBase64 (std::string_view text)
{
    std::string bytes;
    // Example: 10 characters make 2 complete groups and at most 6 bytes; the 2 characters left
    // over are never read.
    bytes.resize (text.size() / 4 * 3);

    const auto* in = reinterpret_cast<const unsigned char*> (text.data());
    const auto* const end = in + text.size() / 4 * 4;
    auto* out = reinterpret_cast<unsigned char*> (bytes.data());

    for (; in != end; in += 4)
    {
        // Every alphabet value is below 64 and so has its top two bits clear, while 64 and 0xFF
        // each set one, hence the single OR test below.
        const std::uint8_t a = decodingTable[in[0]], b = decodingTable[in[1]], c = decodingTable[in[2]], d = decodingTable[in[3]];

        // The common case: four characters of the alphabet, three bytes.
        if (((a | b | c | d) & 0xC0) == 0)
        {
            out[0] = static_cast<unsigned char> ((a << 2) | (b >> 4));
            out[1] = static_cast<unsigned char> ((b << 4) | (c >> 2));
            out[2] = static_cast<unsigned char> ((c << 6) | d);
            out += 3;
            continue;
        }

        // Padding is allowed in the last two places only, and a character outside the alphabet
        // (or padding too early) ends the decoding wherever it stands.
        if (a >= padding || b >= padding || c == invalid || d == invalid)
            break;

        *out++ = static_cast<unsigned char> ((a << 2) | (b >> 4));

        // Example: for "TWE=" the values are a=19, b=22, c=4, d=64, so two bytes are written and
        // the third is skipped.
        if (c < padding)
        {
            *out++ = static_cast<unsigned char> ((b << 4) | (c >> 2));

            if (d < padding)
                *out++ = static_cast<unsigned char> ((c << 6) | d);
        }
    }

    bytes.resize (static_cast<std::size_t> (out - reinterpret_cast<unsigned char*> (bytes.data())));
    return bytes;
}
