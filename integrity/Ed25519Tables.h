#pragma once

#include "integrity/Ed25519Point.h"

namespace StateIntegrity
{

/** The curve's constant d = -121665/121666, 2·d, and the square root of -1 (2^((p-1)/4)). */
extern const FieldElement ed25519CurveConstantD;
extern const FieldElement ed25519CurveConstantTwoD;
extern const FieldElement ed25519SquareRootOfMinusOne;

constexpr int ed25519BaseTableRows = 32;
constexpr int ed25519BaseTableRowSize = 8;
constexpr int ed25519OddMultipleCount = 8;

/** Entry j of row i is (j + 1)·256^i·B, so that a·B takes one table entry per signed radix-16
    digit of a instead of doublings. */
extern const PrecomputedPoint ed25519BaseTable[ed25519BaseTableRows][ed25519BaseTableRowSize];

/** Entry j is (2j + 1)·B: B, 3B, ..., 15B, for the sliding window of verification. */
extern const PrecomputedPoint ed25519OddBaseMultiples[ed25519OddMultipleCount];

} // namespace StateIntegrity
