/*
 * Test helpers that convert between hexadecimal text and byte vectors. They also give the encoding
 * of a small multiple of the base point for building signatures by hand.
 */
#pragma once

#include "integrity/Ed25519ScalarMultiply.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace integrity_test
{

using Bytes = std::vector<std::uint8_t>;

// Reads pairs of digits, high nibble first, in either case. A trailing odd digit is ignored and
// any other character throws std::invalid_argument; for example "0a1" gives {0x0a}.
inline Bytes fromHex (std::string_view hex)
{
    auto nibble = [] (char c) -> int
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument ("not a hexadecimal digit");
    };

    Bytes bytes;

    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (static_cast<std::uint8_t> (nibble (hex[i]) * 16 + nibble (hex[i + 1])));

    return bytes;
}

inline std::string toHex (const std::uint8_t* bytes, std::size_t size)
{
    // Output is lower-case and high nibble first, so it compares equal to lower-case literals.
    static const char digits[] = "0123456789abcdef";
    std::string hex;

    for (std::size_t i = 0; i < size; ++i)
    {
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 15];
    }

    return hex;
}

inline std::string toHex (const Bytes& bytes) { return toHex (bytes.data(), bytes.size()); }

/** The encoding of multiple·B, in hexadecimal, for building signatures by hand. */
inline std::string baseMultipleHex (std::uint8_t multiple)
{
    // Only byte 0 is set, so the little-endian scalar equals multiple; the remaining bytes are
    // zero-initialised.
    std::uint8_t scalar[32] = { multiple };
    StateIntegrity::ExtendedPoint point;
    StateIntegrity::ed25519ScalarMultBase (point, scalar);
    StateIntegrity::ProjectivePoint projective;
    StateIntegrity::pointToProjective (projective, point);
    std::uint8_t encoded[32];
    StateIntegrity::pointToBytes (encoded, projective);
    return toHex (encoded, sizeof (encoded));
}

} // namespace integrity_test
