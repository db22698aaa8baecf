#include "integrity/Ed25519Field.h"

namespace StateIntegrity
{

namespace
{

constexpr int limbWidth (int index) noexcept { return index % 2 == 0 ? 26 : 25; }

/** Moves the excess of limb i into limb i + 1, leaving limb i in [-2^(w-1), 2^(w-1)): rounding
    rather than truncating keeps every limb's magnitude at half its width. */
[[gnu::always_inline]] inline void carryRounded (std::int64_t h[10], int i) noexcept
{
    const int width = limbWidth (i);
    const std::int64_t carry = (h[i] + (std::int64_t { 1 } << (width - 1))) >> width;
    h[i] -= carry * (std::int64_t { 1 } << width);

    if (i == 9)
        h[0] += carry * 19; // 2^255 = 19 modulo p
    else
        h[i + 1] += carry;
}

/** Brings the 64-bit sums of a product back to limb size. The two interleaved chains (from
    h0 and from h4) shorten the dependency path; h4 and h0 are carried a second time because
    the chains feed into them. */
[[gnu::always_inline]] inline void carryProduct (FieldElement& out, std::int64_t h[10]) noexcept
{
    carryRounded (h, 0);
    carryRounded (h, 4);
    carryRounded (h, 1);
    carryRounded (h, 5);
    carryRounded (h, 2);
    carryRounded (h, 6);
    carryRounded (h, 3);
    carryRounded (h, 7);
    carryRounded (h, 4);
    carryRounded (h, 8);
    carryRounded (h, 9);
    carryRounded (h, 0);

    for (int i = 0; i < 10; ++i)
        out.limb[i] = static_cast<std::int32_t> (h[i]);
}

/** The ten 64-bit sums of f·f. A product of limbs i and j lands on limb i + j; it is doubled
    when both limbs are odd (their widths add up to one bit more than the target's offset), and
    multiplied by 19 when i + j wraps past limb 9 (2^255 = 19 modulo p). */
[[gnu::always_inline]] inline void squareSums (std::int64_t h[10], const FieldElement& f) noexcept
{
    const std::int64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3], f4 = f.limb[4];
    const std::int64_t f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7], f8 = f.limb[8], f9 = f.limb[9];

    const std::int64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f2_2 = 2 * f2, f3_2 = 2 * f3;
    const std::int64_t f4_2 = 2 * f4, f5_2 = 2 * f5, f6_2 = 2 * f6, f7_2 = 2 * f7;
    const std::int64_t f5_38 = 38 * f5, f6_19 = 19 * f6, f7_38 = 38 * f7, f8_19 = 19 * f8, f9_38 = 38 * f9;

    h[0] = f0 * f0 + f1_2 * f9_38 + f2_2 * f8_19 + f3_2 * f7_38 + f4_2 * f6_19 + f5 * f5_38;
    h[1] = f0_2 * f1 + f2 * f9_38 + f3_2 * f8_19 + f4 * f7_38 + f5_2 * f6_19;
    h[2] = f0_2 * f2 + f1_2 * f1 + f3_2 * f9_38 + f4_2 * f8_19 + f5_2 * f7_38 + f6 * f6_19;
    h[3] = f0_2 * f3 + f1_2 * f2 + f4 * f9_38 + f5_2 * f8_19 + f6 * f7_38;
    h[4] = f0_2 * f4 + f1_2 * f3_2 + f2 * f2 + f5_2 * f9_38 + f6_2 * f8_19 + f7 * f7_38;
    h[5] = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6 * f9_38 + f7_2 * f8_19;
    h[6] = f0_2 * f6 + f1_2 * f5_2 + f2_2 * f4 + f3_2 * f3 + f7_2 * f9_38 + f8 * f8_19;
    h[7] = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8 * f9_38;
    h[8] = f0_2 * f8 + f1_2 * f7_2 + f2_2 * f6 + f3_2 * f5_2 + f4 * f4 + f9 * f9_38;
    h[9] = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
}

void squareRepeatedly (FieldElement& h, const FieldElement& f, int times) noexcept
{
    ed25519FieldSquare (h, f);

    for (int i = 1; i < times; ++i)
        ed25519FieldSquare (h, h);
}

/** z^(2^250 - 1) and z^11, the common start of inversion and of the square-root exponent. */
void powerTwo250MinusOne (FieldElement& result, FieldElement& zToThe11, const FieldElement& z) noexcept
{
    FieldElement t0, t1, t2, t3;

    ed25519FieldSquare (t0, z);                  // z^2
    squareRepeatedly (t1, t0, 2);                // z^8
    ed25519FieldMultiply (t1, z, t1);            // z^9
    ed25519FieldMultiply (t0, t0, t1);           // z^11
    zToThe11 = t0;
    ed25519FieldSquare (t2, t0);                 // z^22
    ed25519FieldMultiply (t1, t1, t2);           // z^(2^5 - 1)
    squareRepeatedly (t2, t1, 5);
    ed25519FieldMultiply (t1, t2, t1);           // z^(2^10 - 1)
    squareRepeatedly (t2, t1, 10);
    ed25519FieldMultiply (t2, t2, t1);           // z^(2^20 - 1)
    squareRepeatedly (t3, t2, 20);
    ed25519FieldMultiply (t2, t3, t2);           // z^(2^40 - 1)
    squareRepeatedly (t2, t2, 10);
    ed25519FieldMultiply (t1, t2, t1);           // z^(2^50 - 1)
    squareRepeatedly (t2, t1, 50);
    ed25519FieldMultiply (t2, t2, t1);           // z^(2^100 - 1)
    squareRepeatedly (t3, t2, 100);
    ed25519FieldMultiply (t2, t3, t2);           // z^(2^200 - 1)
    squareRepeatedly (t2, t2, 50);
    ed25519FieldMultiply (result, t2, t1);       // z^(2^250 - 1)
}

} // namespace

void ed25519FieldMultiply (FieldElement& out, const FieldElement& f, const FieldElement& g) noexcept
{
    const std::int64_t f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3], f4 = f.limb[4];
    const std::int64_t f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7], f8 = f.limb[8], f9 = f.limb[9];
    const std::int64_t g0 = g.limb[0], g1 = g.limb[1], g2 = g.limb[2], g3 = g.limb[3], g4 = g.limb[4];
    const std::int64_t g5 = g.limb[5], g6 = g.limb[6], g7 = g.limb[7], g8 = g.limb[8], g9 = g.limb[9];

    // Limbs i + j >= 10 wrap with 19; odd times odd limbs carry an extra factor 2 (see squareSums).
    const std::int64_t f1_2 = 2 * f1, f3_2 = 2 * f3, f5_2 = 2 * f5, f7_2 = 2 * f7, f9_2 = 2 * f9;
    const std::int64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4, g5_19 = 19 * g5;
    const std::int64_t g6_19 = 19 * g6, g7_19 = 19 * g7, g8_19 = 19 * g8, g9_19 = 19 * g9;

    std::int64_t h[10];
    h[0] = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 + f5_2 * g5_19 + f6 * g4_19 + f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
    h[1] = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 + f6 * g5_19 + f7 * g4_19 + f8 * g3_19 + f9 * g2_19;
    h[2] = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 + f6 * g6_19 + f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
    h[3] = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 + f7 * g6_19 + f8 * g5_19 + f9 * g4_19;
    h[4] = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 + f6 * g8_19 + f7_2 * g7_19 + f8 * g6_19 + f9_2 * g5_19;
    h[5] = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 + f7 * g8_19 + f8 * g7_19 + f9 * g6_19;
    h[6] = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 + f7_2 * g9_19 + f8 * g8_19 + f9_2 * g7_19;
    h[7] = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 + f7 * g0 + f8 * g9_19 + f9 * g8_19;
    h[8] = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 + f7_2 * g1 + f8 * g0 + f9_2 * g9_19;
    h[9] = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 + f7 * g2 + f8 * g1 + f9 * g0;

    carryProduct (out, h);
}

void ed25519FieldSquare (FieldElement& out, const FieldElement& f) noexcept
{
    std::int64_t h[10];
    squareSums (h, f);
    carryProduct (out, h);
}

void ed25519FieldSquareDouble (FieldElement& out, const FieldElement& f) noexcept
{
    std::int64_t h[10];
    squareSums (h, f);

    for (auto& sum : h)
        sum *= 2;

    carryProduct (out, h);
}

void ed25519FieldInvert (FieldElement& out, const FieldElement& z) noexcept
{
    FieldElement t, zToThe11;
    powerTwo250MinusOne (t, zToThe11, z);
    squareRepeatedly (t, t, 5);                  // z^(2^255 - 2^5)
    ed25519FieldMultiply (out, t, zToThe11);     // z^(2^255 - 21) = z^(p - 2)
}

void ed25519FieldPowerPMinus5Over8 (FieldElement& out, const FieldElement& z) noexcept
{
    FieldElement t, zToThe11;
    powerTwo250MinusOne (t, zToThe11, z);
    squareRepeatedly (t, t, 2);                  // z^(2^252 - 4)
    ed25519FieldMultiply (out, t, z);            // z^(2^252 - 3) = z^((p - 5) / 8)
}

void ed25519FieldToBytes (std::uint8_t bytes[32], const FieldElement& f) noexcept
{
    std::int64_t h[10];

    for (int i = 0; i < 10; ++i)
        h[i] = f.limb[i];

    // q is 1 exactly when the value lies in [p, 2p) (after the limbs' signs are taken into
    // account), found by running the carries of h + 19 without storing them.
    std::int64_t q = (19 * h[9] + (std::int64_t { 1 } << 24)) >> 25;

    for (int i = 0; i < 10; ++i)
        q = (h[i] + q) >> limbWidth (i);

    // Subtracting q·p is adding 19·q and dropping 2^255 from the top limb's carry.
    h[0] += 19 * q;

    for (int i = 0; i < 10; ++i)
    {
        const int width = limbWidth (i);
        const std::int64_t carry = h[i] >> width;
        h[i] -= carry * (std::int64_t { 1 } << width);

        if (i < 9)
            h[i + 1] += carry;
    }

    std::uint64_t pending = 0;
    int pendingBits = 0;
    int written = 0;

    for (int i = 0; i < 10; ++i)
    {
        pending |= static_cast<std::uint64_t> (h[i]) << pendingBits;
        pendingBits += limbWidth (i);

        for (; pendingBits >= 8; pendingBits -= 8, pending >>= 8)
            bytes[written++] = static_cast<std::uint8_t> (pending);
    }

    bytes[written] = static_cast<std::uint8_t> (pending); // the last 7 bits; bit 7 stays zero
}

void ed25519FieldFromBytes (FieldElement& h, const std::uint8_t bytes[32]) noexcept
{
    int start = 0;

    for (int i = 0; i < 10; ++i)
    {
        const int width = limbWidth (i);
        const int firstByte = start / 8;
        std::uint64_t window = 0;

        for (int b = 0; b < 5 && firstByte + b < 32; ++b)
            window |= static_cast<std::uint64_t> (bytes[firstByte + b]) << (8 * b);

        h.limb[i] = static_cast<std::int32_t> ((window >> (start % 8)) & ((std::uint64_t { 1 } << width) - 1));
        start += width;
    }
}

int fieldIsNegative (const FieldElement& f) noexcept
{
    std::uint8_t bytes[32];
    ed25519FieldToBytes (bytes, f);
    return bytes[0] & 1;
}

int fieldIsNonZero (const FieldElement& f) noexcept
{
    std::uint8_t bytes[32];
    ed25519FieldToBytes (bytes, f);
    std::uint8_t combined = 0;

    for (auto byte : bytes)
        combined |= byte;

    return combined != 0 ? 1 : 0;
}

} // namespace StateIntegrity
