/*
 * Multiplies curve points by scalars after recoding each scalar into signed digits, running either
 * the vector arithmetic or the portable one. ed25519ScalarMultBase recodes a secret scalar into 64
 * signed radix-16 digits, adds one base-table entry per digit and wipes the digits afterwards.
 * pointDoubleScalarMultiply recodes two scalars into sliding-window digits and runs one doubling
 * chain shared by both. Each entry point also has a form taking the arithmetic explicitly; the
 * vector path runs only when it is both requested and available.
 */
#include "integrity/Ed25519ScalarMultiply.h"

#include "integrity/Ed25519Tables.h"
#include "integrity/Ed25519VectorPoint.h"
#include "platform/SecureWipe.h"

namespace StateIntegrity
{

namespace
{

void portableScalarMultBase (ExtendedPoint& result, const std::int8_t digits[64]) noexcept
{
    CompletedPoint sum;
    ProjectivePoint projective;
    PrecomputedPoint entry;

    pointSetNeutral (result);

    // a·B = Σ digit_i·16^i·B; the table holds multiples of 256^row·B, so the odd digits are
    // added first, the sum multiplied by 16, and the even digits added after.
    for (int i = 1; i < 64; i += 2)
    {
        ed25519SelectPrecomputed (entry, i / 2, digits[i]);
        ed25519PointMixedAdd (sum, result, entry);
        pointToExtended (result, sum);
    }

    pointToProjective (projective, result);

    // Four doublings multiply the odd-digit sum by 16, turning each 256^row into 16·256^row for
    // the odd positions.
    for (int doubling = 0; doubling < 4; ++doubling)
    {
        ed25519PointDouble (sum, projective);

        // The last doubling stays a completed point, since it is converted straight to extended
        // form after the loop.
        if (doubling < 3)
            pointToProjective (projective, sum);
    }

    pointToExtended (result, sum);

    for (int i = 0; i < 64; i += 2)
    {
        ed25519SelectPrecomputed (entry, i / 2, digits[i]);
        ed25519PointMixedAdd (sum, result, entry);
        pointToExtended (result, sum);
    }
}

void portableDoubleScalarMultiply (ProjectivePoint& result, const std::int8_t kDigits[256], const ExtendedPoint& a,
                                   const std::int8_t sDigits[256]) noexcept
{
    // a, 3a, 5a, ..., 15a
    CachedPoint oddMultiples[8];
    CompletedPoint sum;
    ExtendedPoint twiceA, current;
    ProjectivePoint projective;

    // oddMultiples[j] ends up as (2j + 1)·a, each one built as 2a plus the one before.
    pointToCached (oddMultiples[0], a);
    pointToProjective (projective, a);
    ed25519PointDouble (sum, projective);
    pointToExtended (twiceA, sum);

    for (int i = 1; i < 8; ++i)
    {
        ed25519PointAdd (sum, twiceA, oddMultiples[i - 1]);
        pointToExtended (current, sum);
        pointToCached (oddMultiples[i], current);
    }

    pointSetNeutral (result);
    int i = 255;

    // Leading positions where both digits are zero are skipped, because doubling the neutral point
    // leaves it unchanged.
    while (i >= 0 && kDigits[i] == 0 && sDigits[i] == 0)
        --i;

    for (; i >= 0; --i)
    {
        ed25519PointDouble (sum, result);

        if (kDigits[i] != 0)
        {
            pointToExtended (current, sum);

            // Digits are odd, so halving one gives its table index: 7 selects index 3, which is
            // 7a, and -5 selects index 2, which is 5a, subtracted.
            if (kDigits[i] > 0)
                ed25519PointAdd (sum, current, oddMultiples[kDigits[i] / 2]);
            else
                pointSubtract (sum, current, oddMultiples[-kDigits[i] / 2]);
        }

        if (sDigits[i] != 0)
        {
            pointToExtended (current, sum);

            if (sDigits[i] > 0)
                ed25519PointMixedAdd (sum, current, ed25519OddBaseMultiples[sDigits[i] / 2]);
            else
                pointMixedSubtract (sum, current, ed25519OddBaseMultiples[-sDigits[i] / 2]);
        }

        pointToProjective (result, sum);
    }
}

} // namespace

PointArithmetic fastestPointArithmetic() noexcept
{
    return vectorPointArithmeticAvailable() ? PointArithmetic::vector : PointArithmetic::portable;
}

void signedRadix16Digits (std::int8_t digits[64], const std::uint8_t a[32]) noexcept
{
    for (int i = 0; i < 32; ++i)
    {
        digits[2 * i] = static_cast<std::int8_t> (a[i] & 15);
        digits[2 * i + 1] = static_cast<std::int8_t> ((a[i] >> 4) & 15);
    }

    // Recentres each digit into -8..7 and pushes the excess upward. For example, byte 0x0F gives
    // digit 15, carry (15 + 8) >> 4 = 1 and digit 15 - 16 = -1, and the next digit becomes 0 + 1 =
    // 1, so -1 + 16 = 15.
    std::int8_t carry = 0;

    for (int i = 0; i < 63; ++i)
    {
        digits[i] = static_cast<std::int8_t> (digits[i] + carry);
        carry = static_cast<std::int8_t> ((digits[i] + 8) >> 4);
        digits[i] = static_cast<std::int8_t> (digits[i] - carry * 16);
    }

    // The last digit only absorbs the carry and is not recentred, which is why a must be below
    // 2^255 to keep it at most 8.
    digits[63] = static_cast<std::int8_t> (digits[63] + carry);
}

void slidingWindowDigits (std::int8_t digits[256], const std::uint8_t scalar[32]) noexcept
{
    for (int i = 0; i < 256; ++i)
        digits[i] = static_cast<std::int8_t> (1 & (scalar[i >> 3] >> (i & 7)));

    // Fold each following bit within reach into the lowest non-zero digit, as long as the
    // digit stays within -15..15; subtracting instead of adding carries a one further up.
    for (int i = 0; i < 256; ++i)
    {
        if (digits[i] == 0)
            continue;

        for (int b = 1; b <= 6 && i + b < 256; ++b)
        {
            if (digits[i + b] == 0)
                continue;

            const int shifted = digits[i + b] * (1 << b);

            // For example, bits at positions 0 and 2 give a digit of 1 + 4 = 5 at position 0 and
            // clear position 2.
            if (digits[i] + shifted <= 15)
            {
                digits[i] = static_cast<std::int8_t> (digits[i] + shifted);
                digits[i + b] = 0;
            }
            else if (digits[i] - shifted >= -15)
            {
                // For example, digit 15 with a bit at b = 1 becomes 15 - 2 = 13, and a one is
                // carried to position 2: 13 + 4 = 17 = 15 + 2. The carry clears runs of ones until
                // it reaches a zero, and it finds one when the scalar is below 2^253.
                digits[i] = static_cast<std::int8_t> (digits[i] - shifted);

                for (int k = i + b; k < 256; ++k)
                {
                    if (digits[k] == 0)
                    {
                        digits[k] = 1;
                        break;
                    }

                    digits[k] = 0;
                }
            }
            else
            {
                // When the next bit fits neither way, the digit is final.
                break;
            }
        }
    }
}

void ed25519ScalarMultBase (ExtendedPoint& result, const std::uint8_t a[32]) noexcept
{
    ed25519ScalarMultBase (result, a, fastestPointArithmetic());
}

void ed25519ScalarMultBase (ExtendedPoint& result, const std::uint8_t a[32], PointArithmetic arithmetic) noexcept
{
    std::int8_t digits[64];
    signedRadix16Digits (digits, a);

    // A vector request on a processor without it falls through to the portable code.
    if (arithmetic == PointArithmetic::vector && vectorPointArithmeticAvailable())
        vectorScalarMultBase (result, digits);
    else
        portableScalarMultBase (result, digits);

    // The digits are the secret scalar in another form.
    platform::secureWipe (digits, sizeof (digits));
}

void pointDoubleScalarMultiply (ProjectivePoint& result, const std::uint8_t k[32], const ExtendedPoint& a,
                                const std::uint8_t s[32]) noexcept
{
    pointDoubleScalarMultiply (result, k, a, s, fastestPointArithmetic());
}

void pointDoubleScalarMultiply (ProjectivePoint& result, const std::uint8_t k[32], const ExtendedPoint& a,
                                const std::uint8_t s[32], PointArithmetic arithmetic) noexcept
{
    // These digits are not wiped, unlike the base multiplication's, since both scalars here are
    // public.
    std::int8_t kDigits[256], sDigits[256];
    slidingWindowDigits (kDigits, k);
    slidingWindowDigits (sDigits, s);

    if (arithmetic == PointArithmetic::vector && vectorPointArithmeticAvailable())
        vectorDoubleScalarMultiply (result, kDigits, a, sDigits);
    else
        portableDoubleScalarMultiply (result, kDigits, a, sDigits);
}

} // namespace StateIntegrity
