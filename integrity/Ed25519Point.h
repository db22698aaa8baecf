#pragma once

#include "integrity/Ed25519Field.h"

namespace StateIntegrity
{

/** Points of the curve -x^2 + y^2 = 1 + d·x^2·y^2 in the forms the group law moves between.
    An addition or a doubling yields a CompletedPoint, which is converted to projective (three
    multiplications) when the next step is a doubling, or to extended (four) when it is an
    addition. */

/** x = X/Z, y = Y/Z, x·y = T/Z: the accumulator of every multiplication. */
struct ExtendedPoint
{
    FieldElement X, Y, Z, T;
};

/** x = X/Z, y = Y/Z: the input of a doubling. */
struct ProjectivePoint
{
    FieldElement X, Y, Z;
};

/** x = X/Z, y = Y/T: the direct result of an addition or a doubling. */
struct CompletedPoint
{
    FieldElement X, Y, Z, T;
};

/** (y + x, y - x, 2·d·x·y) of an affine point: the form of table entries. */
struct PrecomputedPoint
{
    FieldElement yPlusX, yMinusX, xy2d;
};

/** (Y + X, Y - X, Z, 2·d·T): an extended point prepared for being added to another. */
struct CachedPoint
{
    FieldElement yPlusX, yMinusX, Z, T2d;
};

void pointSetNeutral (ExtendedPoint& p) noexcept;
void pointSetNeutral (ProjectivePoint& p) noexcept;
void pointSetNeutral (PrecomputedPoint& p) noexcept;

void pointToProjective (ProjectivePoint& r, const CompletedPoint& p) noexcept;
void pointToExtended (ExtendedPoint& r, const CompletedPoint& p) noexcept;
void pointToProjective (ProjectivePoint& r, const ExtendedPoint& p) noexcept;
void pointToCached (CachedPoint& r, const ExtendedPoint& p) noexcept;

/** p + q. */
void ed25519PointAdd (CompletedPoint& r, const ExtendedPoint& p, const CachedPoint& q) noexcept;

/** p - q. */
void pointSubtract (CompletedPoint& r, const ExtendedPoint& p, const CachedPoint& q) noexcept;

/** p + q for a table entry q. */
void ed25519PointMixedAdd (CompletedPoint& r, const ExtendedPoint& p, const PrecomputedPoint& q) noexcept;

/** p - q for a table entry q. */
void pointMixedSubtract (CompletedPoint& r, const ExtendedPoint& p, const PrecomputedPoint& q) noexcept;

/** 2·p. */
void ed25519PointDouble (CompletedPoint& r, const ProjectivePoint& p) noexcept;

/** The encoding of a point: y fully reduced, with the low bit of x in bit 7 of byte 31. */
void pointToBytes (std::uint8_t bytes[32], const ProjectivePoint& p) noexcept;

/** Sets t to digit·256^row·B, for digit in -8..8, reading all eight entries of the row and
    choosing among them through masks, so that neither timing nor memory access depends on the
    digit. */
void ed25519SelectPrecomputed (PrecomputedPoint& t, int row, std::int8_t digit) noexcept;

} // namespace StateIntegrity
