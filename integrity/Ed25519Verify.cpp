#include "integrity/Ed25519.h"

#include "integrity/Ed25519Point.h"
#include "integrity/Ed25519Scalar.h"
#include "integrity/Ed25519Tables.h"
#include "integrity/Sha512.h"

namespace StateIntegrity
{

namespace
{

/** -A from the encoding of A. y is read modulo p; x is the square root of
    (y^2 - 1) / (d·y^2 + 1) whose low bit differs from the encoded sign bit. Returns false when
    there is no square root. x = 0 with the sign bit set is taken as it is. */
bool decodeNegatedPoint (ExtendedPoint& point, const std::uint8_t bytes[32]) noexcept
{
    FieldElement u, v, vCubed, x, check;

    ed25519FieldFromBytes (point.Y, bytes);
    fieldSetOne (point.Z);
    ed25519FieldSquare (u, point.Y);
    ed25519FieldMultiply (v, u, ed25519CurveConstantD);
    fieldSubtract (u, u, point.Z);                       // u = y^2 - 1
    fieldAdd (v, v, point.Z);                            // v = d·y^2 + 1

    // x = u·v^3·(u·v^7)^((p - 5) / 8), a square root of u/v up to a factor sqrt(-1).
    ed25519FieldSquare (vCubed, v);
    ed25519FieldMultiply (vCubed, vCubed, v);
    ed25519FieldSquare (x, vCubed);
    ed25519FieldMultiply (x, x, v);
    ed25519FieldMultiply (x, x, u);
    ed25519FieldPowerPMinus5Over8 (x, x);
    ed25519FieldMultiply (x, x, vCubed);
    ed25519FieldMultiply (x, x, u);

    FieldElement vxSquared;
    ed25519FieldSquare (vxSquared, x);
    ed25519FieldMultiply (vxSquared, vxSquared, v);
    fieldSubtract (check, vxSquared, u);

    if (fieldIsNonZero (check))
    {
        fieldAdd (check, vxSquared, u);

        if (fieldIsNonZero (check))
            return false;

        ed25519FieldMultiply (x, x, ed25519SquareRootOfMinusOne);
    }

    if (fieldIsNegative (x) == (bytes[31] >> 7))
        fieldNegate (x, x);

    point.X = x;
    ed25519FieldMultiply (point.T, point.X, point.Y);
    return true;
}

/** Recodes a 256-bit scalar into signed digits, each 0 or odd in -15..15, such that
    Σ digit_i·2^i is the scalar and non-zero digits lie apart; few non-zero digits mean few
    additions. */
void slidingWindowDigits (std::int8_t digits[256], const std::uint8_t scalar[32]) noexcept
{
    for (int i = 0; i < 256; ++i)
        digits[i] = static_cast<std::int8_t> (1 & (scalar[i >> 3] >> (i & 7)));

    for (int i = 0; i < 256; ++i)
    {
        if (digits[i] == 0)
            continue;

        for (int b = 1; b <= 6 && i + b < 256; ++b)
        {
            if (digits[i + b] == 0)
                continue;

            const int shifted = digits[i + b] * (1 << b);

            if (digits[i] + shifted <= 15)
            {
                digits[i] = static_cast<std::int8_t> (digits[i] + shifted);
                digits[i + b] = 0;
            }
            else if (digits[i] - shifted >= -15)
            {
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
                break;
            }
        }
    }
}

/** k·a + s·B in variable time: both scalars in sliding-window digits, odd multiples of a
    computed here and those of B taken from the table. */
void doubleScalarMultiply (ProjectivePoint& result, const std::uint8_t k[32], const ExtendedPoint& a,
                           const std::uint8_t s[32]) noexcept
{
    std::int8_t kDigits[256], sDigits[256];
    slidingWindowDigits (kDigits, k);
    slidingWindowDigits (sDigits, s);

    // a, 3a, 5a, ..., 15a
    CachedPoint oddMultiples[8];
    CompletedPoint sum;
    ExtendedPoint twiceA, current;

    pointToCached (oddMultiples[0], a);
    ProjectivePoint projective;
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

    while (i >= 0 && kDigits[i] == 0 && sDigits[i] == 0)
        --i;

    for (; i >= 0; --i)
    {
        ed25519PointDouble (sum, result);

        if (kDigits[i] != 0)
        {
            pointToExtended (current, sum);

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

int ed25519Verify (const std::uint8_t signature[ed25519SignatureSize],
                   const void* message, std::size_t messageSize,
                   const std::uint8_t publicKey[ed25519PublicKeySize]) noexcept
{
    // The only test on S: it must stay below 2^253 for the recoding above.
    if ((signature[63] & 224) != 0)
        return 0;

    ExtendedPoint negatedA;

    if (! decodeNegatedPoint (negatedA, publicKey))
        return 0;

    std::uint8_t k[sha512DigestSize];
    Sha512Context hash;
    sha512Init (hash);
    sha512Update (&hash, signature, 32);
    sha512Update (&hash, publicKey, ed25519PublicKeySize);
    sha512Update (&hash, message, messageSize);
    sha512Final (&hash, k);
    ed25519ScalarReduce (k);

    // k·(-A) + S·B equals R exactly when S·B = R + k·A.
    ProjectivePoint check;
    doubleScalarMultiply (check, k, negatedA, signature + 32);

    std::uint8_t encoded[32];
    pointToBytes (encoded, check);

    std::uint8_t difference = 0;

    for (int i = 0; i < 32; ++i)
        difference |= static_cast<std::uint8_t> (encoded[i] ^ signature[i]);

    return difference == 0 ? 1 : 0;
}

} // namespace StateIntegrity
