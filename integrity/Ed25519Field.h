#pragma once

#include <cstdint>

namespace StateIntegrity
{

/** An integer modulo p = 2^255 - 19 in ten signed limbs of alternately 26 and 25 bits:
    value = h0 + h1·2^26 + h2·2^51 + h3·2^77 + h4·2^102 + h5·2^128 + h6·2^153 + h7·2^179
            + h8·2^204 + h9·2^230.
    Limbs may be negative and may exceed their width between carries; a multiplication or a
    square brings them back to 26 or 25 bits (plus one for rounding). Sums and differences of
    two carried elements may be multiplied again without carrying first. */
struct FieldElement
{
    std::int32_t limb[10];
};

/** Product of two field elements, carried. */
void ed25519FieldMultiply (FieldElement& h, const FieldElement& f, const FieldElement& g) noexcept;

/** Square of a field element, carried. */
void ed25519FieldSquare (FieldElement& h, const FieldElement& f) noexcept;

/** Twice the square of a field element, carried; the doubling of a point needs 2·Z^2. */
void ed25519FieldSquareDouble (FieldElement& h, const FieldElement& f) noexcept;

/** z^(p - 2), the inverse of a non-zero z, by a fixed chain of squarings and multiplications. */
void ed25519FieldInvert (FieldElement& out, const FieldElement& z) noexcept;

/** z^((p - 5) / 8), the exponentiation inside the square root of point decoding. */
void ed25519FieldPowerPMinus5Over8 (FieldElement& out, const FieldElement& z) noexcept;

/** The canonical encoding: the value fully reduced into [0, p), 255 bits little-endian, bit 7 of
    byte 31 zero. Runs in constant time. */
void ed25519FieldToBytes (std::uint8_t bytes[32], const FieldElement& h) noexcept;

/** Reads the low 255 bits little-endian and ignores bit 7 of byte 31. A value of p or more is
    kept as it is and so counts modulo p. */
void ed25519FieldFromBytes (FieldElement& h, const std::uint8_t bytes[32]) noexcept;

//==============================================================================
// Limb-wise helpers, inline because points call them between every multiplication.

inline void fieldSetZero (FieldElement& h) noexcept
{
    for (auto& limb : h.limb)
        limb = 0;
}

inline void fieldSetOne (FieldElement& h) noexcept
{
    fieldSetZero (h);
    h.limb[0] = 1;
}

inline void fieldAdd (FieldElement& h, const FieldElement& f, const FieldElement& g) noexcept
{
    for (int i = 0; i < 10; ++i)
        h.limb[i] = f.limb[i] + g.limb[i];
}

inline void fieldSubtract (FieldElement& h, const FieldElement& f, const FieldElement& g) noexcept
{
    for (int i = 0; i < 10; ++i)
        h.limb[i] = f.limb[i] - g.limb[i];
}

inline void fieldNegate (FieldElement& h, const FieldElement& f) noexcept
{
    for (int i = 0; i < 10; ++i)
        h.limb[i] = -f.limb[i];
}

/** Replaces f by g when move is 1 and keeps f when it is 0, reading and writing every limb
    either way so that the choice leaves no trace in timing. */
inline void fieldConditionalMove (FieldElement& f, const FieldElement& g, std::uint32_t move) noexcept
{
    const auto mask = static_cast<std::int32_t> (0u - move);

    for (int i = 0; i < 10; ++i)
        f.limb[i] ^= mask & (f.limb[i] ^ g.limb[i]);
}

/** 1 when the fully reduced value is odd (the "negative" x of a point encoding), else 0. */
int fieldIsNegative (const FieldElement& f) noexcept;

/** 1 when the value is not 0 modulo p, else 0. */
int fieldIsNonZero (const FieldElement& f) noexcept;

} // namespace StateIntegrity
