#pragma once

#include "integrity/Ed25519Point.h"

namespace StateIntegrity
{

/** The point arithmetic of the two scalar multiplications with four field products computed
    at once, one in each 64-bit lane of an AVX2 register: a point's four coordinates travel
    side by side, so an addition or a doubling takes two such products instead of seven or
    eight single ones. Only for processors where vectorPointArithmeticAvailable() is true. */

bool vectorPointArithmeticAvailable() noexcept;

/** Σ digit_i·16^i·B for the signed radix-16 digits of a scalar. Constant time in the digits. */
void vectorScalarMultBase (ExtendedPoint& result, const std::int8_t digits[64]) noexcept;

/** Σ (kDigits_i·a + sDigits_i·B)·2^i for sliding-window digits. Variable time. */
void vectorDoubleScalarMultiply (ProjectivePoint& result, const std::int8_t kDigits[256], const ExtendedPoint& a,
                                 const std::int8_t sDigits[256]) noexcept;

} // namespace StateIntegrity
