#pragma once

#include "integrity/Ed25519Point.h"

namespace StateIntegrity
{

/** Which code carries out the many point additions of a scalar multiplication. Both give the
    same points; the vector form computes four field products at once with AVX2, and where the
    processor lacks AVX2 asking for it gives the portable form. */
enum class PointArithmetic
{
    portable,
    vector,
};

/** The fastest arithmetic this processor offers. */
PointArithmetic fastestPointArithmetic() noexcept;

/** a·B for a scalar a whose byte 31 is at most 127, by signed radix-16 digits and the base
    table. Constant time in a. */
void ed25519ScalarMultBase (ExtendedPoint& result, const std::uint8_t a[32]) noexcept;
void ed25519ScalarMultBase (ExtendedPoint& result, const std::uint8_t a[32], PointArithmetic arithmetic) noexcept;

/** k·a + s·B for k and s below 2^253, in variable time (public data only): both scalars in
    sliding-window digits, the odd multiples of a computed for the call and those of B taken
    from the table. */
void pointDoubleScalarMultiply (ProjectivePoint& result, const std::uint8_t k[32], const ExtendedPoint& a,
                                const std::uint8_t s[32]) noexcept;
void pointDoubleScalarMultiply (ProjectivePoint& result, const std::uint8_t k[32], const ExtendedPoint& a,
                                const std::uint8_t s[32], PointArithmetic arithmetic) noexcept;

/** Radix-16 digits of a made signed: each in -8..7, the last in 0..8 (a < 2^255). */
void signedRadix16Digits (std::int8_t digits[64], const std::uint8_t a[32]) noexcept;

/** Signed digits of a 256-bit scalar, each 0 or odd in -15..15, with Σ digit_i·2^i equal to
    the scalar; non-zero digits lie at least five positions apart where the value allows. */
void slidingWindowDigits (std::int8_t digits[256], const std::uint8_t scalar[32]) noexcept;

} // namespace StateIntegrity
