#pragma once

#include <cstdint>

namespace StateIntegrity
{

/** Reduces the 64-byte little-endian value s (a SHA-512 digest) modulo the group order
    L = 2^252 + 27742317777372353535851937790883648493 and leaves the 32-byte result in s[0..31].
    Constant time. */
void ed25519ScalarReduce (std::uint8_t s[64]) noexcept;

/** s = (a·b + c) modulo L for 32-byte little-endian a, b and c below 2^256. Constant time. */
void ed25519ScalarMultiplyAdd (std::uint8_t s[32], const std::uint8_t a[32], const std::uint8_t b[32],
                               const std::uint8_t c[32]) noexcept;

} // namespace StateIntegrity
