#include "integrity/Ed25519Scalar.h"

#include "platform/SecureWipe.h"

namespace StateIntegrity
{

namespace
{

// Scalars are handled as signed limbs of 21 bits. L = 2^252 + c, and 2^252 is limb 12, so a
// limb k >= 12 folds down as s[k]·2^(21k) = -s[k]·c·2^(21(k-12)) (mod L), with -c written in
// the same radix as 666643 + 470296·2^21 + 654183·2^42 - 997805·2^63 + 136657·2^84 - 683901·2^105.
constexpr int limbBits = 21;

void foldDown (std::int64_t s[], int k) noexcept
{
    s[k - 12] += s[k] * 666643;
    s[k - 11] += s[k] * 470296;
    s[k - 10] += s[k] * 654183;
    s[k - 9] -= s[k] * 997805;
    s[k - 8] += s[k] * 136657;
    s[k - 7] -= s[k] * 683901;
    s[k] = 0;
}

void foldDownRange (std::int64_t s[], int highest, int lowest) noexcept
{
    for (int k = highest; k >= lowest; --k)
        foldDown (s, k);
}

/** Carry leaving limb i in [-2^20, 2^20). */
void carryRounded (std::int64_t s[], int i) noexcept
{
    const std::int64_t carry = (s[i] + (std::int64_t { 1 } << (limbBits - 1))) >> limbBits;
    s[i + 1] += carry;
    s[i] -= carry * (std::int64_t { 1 } << limbBits);
}

/** Carry leaving limb i in [0, 2^21). */
void carryFloor (std::int64_t s[], int i) noexcept
{
    const std::int64_t carry = s[i] >> limbBits;
    s[i + 1] += carry;
    s[i] -= carry * (std::int64_t { 1 } << limbBits);
}

/** Rounded carries over every second limb from first up to last, first the even then the odd
    positions, so that each carry depends on limbs not yet disturbed by the other. */
void carryRoundedEvenThenOdd (std::int64_t s[], int firstEven, int lastEven, int lastOdd) noexcept
{
    for (int i = firstEven; i <= lastEven; i += 2)
        carryRounded (s, i);

    for (int i = firstEven + 1; i <= lastOdd; i += 2)
        carryRounded (s, i);
}

/** Limbs of 21 bits from little-endian bytes; the last limb takes every bit that is left. */
void loadLimbs (std::int64_t limbs[], int count, const std::uint8_t* bytes, int byteCount) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const int start = i * limbBits;
        const int firstByte = start / 8;
        std::uint64_t window = 0;

        for (int b = 0; b < 5 && firstByte + b < byteCount; ++b)
            window |= static_cast<std::uint64_t> (bytes[firstByte + b]) << (8 * b);

        window >>= start % 8;

        if (i < count - 1)
            window &= (std::uint64_t { 1 } << limbBits) - 1;

        limbs[i] = static_cast<std::int64_t> (window);
    }
}

/** Brings 24 limbs (the highest 12 of them folding down) to the canonical 32 bytes below L. */
void reduceAndStore (std::uint8_t out[32], std::int64_t s[24]) noexcept
{
    foldDownRange (s, 23, 18);
    carryRoundedEvenThenOdd (s, 6, 16, 15);
    foldDownRange (s, 17, 12);
    carryRoundedEvenThenOdd (s, 0, 10, 11);

    // Two final passes with truncating carries leave every limb non-negative and the value
    // fully reduced.
    foldDown (s, 12);

    for (int i = 0; i <= 11; ++i)
        carryFloor (s, i);

    foldDown (s, 12);

    for (int i = 0; i <= 10; ++i)
        carryFloor (s, i);

    std::uint64_t pending = 0;
    int pendingBits = 0;
    int written = 0;

    for (int i = 0; i < 12; ++i)
    {
        pending |= static_cast<std::uint64_t> (s[i]) << pendingBits;
        pendingBits += limbBits;

        for (; pendingBits >= 8 && written < 32; pendingBits -= 8, pending >>= 8)
            out[written++] = static_cast<std::uint8_t> (pending);
    }

    // Limb 11 holds up to 22 bits (L exceeds 2^252), so the last byte takes what is left.
    if (written < 32)
        out[written] = static_cast<std::uint8_t> (pending);
}

} // namespace

void ed25519ScalarReduce (std::uint8_t s[64]) noexcept
{
    std::int64_t limbs[24];
    loadLimbs (limbs, 24, s, 64);
    reduceAndStore (s, limbs);
    platform::secureWipe (limbs, sizeof (limbs));
}

void ed25519ScalarMultiplyAdd (std::uint8_t s[32], const std::uint8_t a[32], const std::uint8_t b[32],
                               const std::uint8_t c[32]) noexcept
{
    std::int64_t aLimbs[12], bLimbs[12], sums[24];
    loadLimbs (aLimbs, 12, a, 32);
    loadLimbs (bLimbs, 12, b, 32);
    loadLimbs (sums, 12, c, 32);

    for (int k = 12; k < 24; ++k)
        sums[k] = 0;

    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
            sums[i + j] += aLimbs[i] * bLimbs[j];

    carryRoundedEvenThenOdd (sums, 0, 22, 21);
    reduceAndStore (s, sums);

    platform::secureWipe (aLimbs, sizeof (aLimbs));
    platform::secureWipe (bLimbs, sizeof (bLimbs));
    platform::secureWipe (sums, sizeof (sums));
}

} // namespace StateIntegrity
