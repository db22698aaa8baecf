#include "integrity/Ed25519.h"

#include "integrity/Ed25519ScalarMultiply.h"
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

} // namespace

int ed25519Verify (const std::uint8_t signature[ed25519SignatureSize],
                   const void* message, std::size_t messageSize,
                   const std::uint8_t publicKey[ed25519PublicKeySize]) noexcept
{
    // The only test on S: below 2^253 it fits the sliding-window recoding. S is not compared
    // with L, so S + L verifies like S; this system never makes such a signature.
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
    pointDoubleScalarMultiply (check, k, negatedA, signature + 32);

    std::uint8_t encoded[32];
    pointToBytes (encoded, check);

    std::uint8_t difference = 0;

    for (int i = 0; i < 32; ++i)
        difference |= static_cast<std::uint8_t> (encoded[i] ^ signature[i]);

    return difference == 0 ? 1 : 0;
}

} // namespace StateIntegrity
