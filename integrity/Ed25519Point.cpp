#include "integrity/Ed25519Point.h"

#include "integrity/Ed25519Tables.h"

namespace StateIntegrity
{

namespace
{

/** 1 when b equals c, else 0, without a branch. */
inline std::uint32_t equalMask (std::uint8_t b, std::uint8_t c) noexcept
{
    std::uint32_t difference = static_cast<std::uint8_t> (b ^ c);
    difference -= 1; // wraps to all ones only when the bytes were equal
    return difference >> 31;
}

/** 1 when b is negative, else 0, without a branch. */
inline std::uint32_t negativeMask (std::int8_t b) noexcept
{
    return static_cast<std::uint32_t> (static_cast<std::uint64_t> (static_cast<std::int64_t> (b)) >> 63);
}

inline void conditionalMove (PrecomputedPoint& t, const PrecomputedPoint& u, std::uint32_t move) noexcept
{
    fieldConditionalMove (t.yPlusX, u.yPlusX, move);
    fieldConditionalMove (t.yMinusX, u.yMinusX, move);
    fieldConditionalMove (t.xy2d, u.xy2d, move);
}

enum class Operation { add, subtract };

/** The common end of the four additions. a and b are the products of the first point's Y + X
    and Y - X with the second point's (exchanged for a subtraction), c the product of the
    T coordinates with 2·d, zz2 is 2·Z1·Z2. Subtracting negates c. */
inline void finishAddition (CompletedPoint& r, const FieldElement& a, const FieldElement& b,
                            const FieldElement& c, const FieldElement& zz2, Operation operation) noexcept
{
    fieldSubtract (r.X, a, b);
    fieldAdd (r.Y, a, b);

    if (operation == Operation::add)
    {
        fieldAdd (r.Z, zz2, c);
        fieldSubtract (r.T, zz2, c);
    }
    else
    {
        fieldSubtract (r.Z, zz2, c);
        fieldAdd (r.T, zz2, c);
    }
}

/** p ± q for a cached q; -q has y + x and y - x exchanged and T negated. */
inline void addCached (CompletedPoint& r, const ExtendedPoint& p, const CachedPoint& q, Operation operation) noexcept
{
    const bool adding = operation == Operation::add;
    FieldElement yPlusX, yMinusX, a, b, c, zz, zz2;
    fieldAdd (yPlusX, p.Y, p.X);
    fieldSubtract (yMinusX, p.Y, p.X);
    ed25519FieldMultiply (a, yPlusX, adding ? q.yPlusX : q.yMinusX);
    ed25519FieldMultiply (b, yMinusX, adding ? q.yMinusX : q.yPlusX);
    ed25519FieldMultiply (c, q.T2d, p.T);
    ed25519FieldMultiply (zz, p.Z, q.Z);
    fieldAdd (zz2, zz, zz);
    finishAddition (r, a, b, c, zz2, operation);
}

/** p ± q for a table entry q, whose Z is 1, so that 2·Z1·Z2 is 2·Z1. */
inline void addPrecomputed (CompletedPoint& r, const ExtendedPoint& p, const PrecomputedPoint& q, Operation operation) noexcept
{
    const bool adding = operation == Operation::add;
    FieldElement yPlusX, yMinusX, a, b, c, z2;
    fieldAdd (yPlusX, p.Y, p.X);
    fieldSubtract (yMinusX, p.Y, p.X);
    ed25519FieldMultiply (a, yPlusX, adding ? q.yPlusX : q.yMinusX);
    ed25519FieldMultiply (b, yMinusX, adding ? q.yMinusX : q.yPlusX);
    ed25519FieldMultiply (c, q.xy2d, p.T);
    fieldAdd (z2, p.Z, p.Z);
    finishAddition (r, a, b, c, z2, operation);
}

} // namespace

void pointSetNeutral (ExtendedPoint& p) noexcept
{
    fieldSetZero (p.X);
    fieldSetOne (p.Y);
    fieldSetOne (p.Z);
    fieldSetZero (p.T);
}

void pointSetNeutral (ProjectivePoint& p) noexcept
{
    fieldSetZero (p.X);
    fieldSetOne (p.Y);
    fieldSetOne (p.Z);
}

void pointSetNeutral (PrecomputedPoint& p) noexcept
{
    fieldSetOne (p.yPlusX);
    fieldSetOne (p.yMinusX);
    fieldSetZero (p.xy2d);
}

void pointToProjective (ProjectivePoint& r, const CompletedPoint& p) noexcept
{
    ed25519FieldMultiply (r.X, p.X, p.T);
    ed25519FieldMultiply (r.Y, p.Y, p.Z);
    ed25519FieldMultiply (r.Z, p.Z, p.T);
}

void pointToExtended (ExtendedPoint& r, const CompletedPoint& p) noexcept
{
    ed25519FieldMultiply (r.X, p.X, p.T);
    ed25519FieldMultiply (r.Y, p.Y, p.Z);
    ed25519FieldMultiply (r.Z, p.Z, p.T);
    ed25519FieldMultiply (r.T, p.X, p.Y);
}

void pointToProjective (ProjectivePoint& r, const ExtendedPoint& p) noexcept
{
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
}

void pointToCached (CachedPoint& r, const ExtendedPoint& p) noexcept
{
    fieldAdd (r.yPlusX, p.Y, p.X);
    fieldSubtract (r.yMinusX, p.Y, p.X);
    r.Z = p.Z;
    ed25519FieldMultiply (r.T2d, p.T, ed25519CurveConstantTwoD);
}

void ed25519PointAdd (CompletedPoint& r, const ExtendedPoint& p, const CachedPoint& q) noexcept
{
    addCached (r, p, q, Operation::add);
}

void pointSubtract (CompletedPoint& r, const ExtendedPoint& p, const CachedPoint& q) noexcept
{
    addCached (r, p, q, Operation::subtract);
}

void ed25519PointMixedAdd (CompletedPoint& r, const ExtendedPoint& p, const PrecomputedPoint& q) noexcept
{
    addPrecomputed (r, p, q, Operation::add);
}

void pointMixedSubtract (CompletedPoint& r, const ExtendedPoint& p, const PrecomputedPoint& q) noexcept
{
    addPrecomputed (r, p, q, Operation::subtract);
}

void ed25519PointDouble (CompletedPoint& r, const ProjectivePoint& p) noexcept
{
    // With A = X^2, B = Y^2, C = 2·Z^2 and E = (X + Y)^2 - A - B, the double is
    // (E : B + A : B - A : C - (B - A)) up to a common sign, which the projective form ignores.
    FieldElement sumSquared, xPlusY;
    ed25519FieldSquare (r.X, p.X);
    ed25519FieldSquare (r.Z, p.Y);
    ed25519FieldSquareDouble (r.T, p.Z);
    fieldAdd (xPlusY, p.X, p.Y);
    ed25519FieldSquare (sumSquared, xPlusY);
    fieldAdd (r.Y, r.Z, r.X);
    fieldSubtract (r.Z, r.Z, r.X);
    fieldSubtract (r.X, sumSquared, r.Y);
    fieldSubtract (r.T, r.T, r.Z);
}

void pointToBytes (std::uint8_t bytes[32], const ProjectivePoint& p) noexcept
{
    FieldElement zInverse, x, y;
    ed25519FieldInvert (zInverse, p.Z);
    ed25519FieldMultiply (x, p.X, zInverse);
    ed25519FieldMultiply (y, p.Y, zInverse);
    ed25519FieldToBytes (bytes, y);
    bytes[31] = static_cast<std::uint8_t> (bytes[31] ^ (fieldIsNegative (x) << 7));
}

void ed25519SelectPrecomputed (PrecomputedPoint& t, int row, std::int8_t digit) noexcept
{
    const std::uint32_t isNegative = negativeMask (digit);
    const auto absolute = static_cast<std::uint8_t> (digit - (((-static_cast<std::int32_t> (isNegative)) & digit) * 2));

    pointSetNeutral (t);

    for (int j = 1; j <= ed25519BaseTableRowSize; ++j)
        conditionalMove (t, ed25519BaseTable[row][j - 1], equalMask (absolute, static_cast<std::uint8_t> (j)));

    PrecomputedPoint negated;
    negated.yPlusX = t.yMinusX;
    negated.yMinusX = t.yPlusX;
    fieldNegate (negated.xy2d, t.xy2d);
    conditionalMove (t, negated, isNegative);
}

} // namespace StateIntegrity
