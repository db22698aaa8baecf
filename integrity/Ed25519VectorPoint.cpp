#include "integrity/Ed25519VectorPoint.h"

#if defined(__x86_64__)

bool StateIntegrity::vectorPointArithmeticAvailable() noexcept
{
    return __builtin_cpu_supports ("avx2");
}

// Everything below runs only after the check above has passed. The loops over the ten limbs
// are unrolled so that the limbs stay in registers instead of an array in memory.
#pragma GCC push_options
#pragma GCC target("avx2")

#include "integrity/Ed25519Tables.h"

#include <immintrin.h>

namespace StateIntegrity
{

namespace
{

using Vector = __m256i;

/** Four field elements side by side: lane e of limb[i] holds limb i of element e as a signed
    64-bit value. Products read only the low 32 bits of a lane (signed), so every limb fed to a
    multiplication must fit in 32 bits, and a limb that gets multiplied by 19 first must stay
    below 2^31 / 19 in magnitude: a carried limb, or a sum of at most three, always does. */
struct Lanes
{
    Vector limb[10];
};

/** The lanes of v in the order given: pick<1, 0, 2, 3> exchanges lanes 0 and 1. */
template <int first, int second, int third, int fourth>
inline Vector pick (Vector v) noexcept
{
    return _mm256_permute4x64_epi64 (v, first | (second << 2) | (third << 4) | (fourth << 6));
}

inline Vector add (Vector a, Vector b) noexcept { return _mm256_add_epi64 (a, b); }
inline Vector subtract (Vector a, Vector b) noexcept { return _mm256_sub_epi64 (a, b); }

/** Lane-wise product of the low 32 bits of a and b, both taken as signed. */
inline Vector product (Vector a, Vector b) noexcept { return _mm256_mul_epi32 (a, b); }

inline Vector lanes (std::int64_t first, std::int64_t second, std::int64_t third, std::int64_t fourth) noexcept
{
    return _mm256_setr_epi64x (first, second, third, fourth);
}

/** The rounding carry of the portable field code, in all four lanes at once. AVX2 cannot shift
    64-bit lanes arithmetically, so the sum is offset by 2^63 to make it non-negative, shifted
    logically, and the offset's share taken off the carry again; this is exact for every sum
    below 2^63 - 2^25. */
template <int i>
[[gnu::always_inline]] inline void carry (Vector h[10]) noexcept
{
    constexpr int width = i % 2 == 0 ? 26 : 25;
    constexpr auto offset = std::uint64_t { 1 } << 63;
    const Vector offsetAndRounding = _mm256_set1_epi64x (static_cast<std::int64_t> (offset + (std::uint64_t { 1 } << (width - 1))));
    const Vector offsetShare = _mm256_set1_epi64x (static_cast<std::int64_t> (offset >> width));
    const Vector amount = subtract (_mm256_srli_epi64 (add (h[i], offsetAndRounding), width), offsetShare);
    h[i] = subtract (h[i], _mm256_slli_epi64 (amount, width));

    if constexpr (i == 9)
        h[0] = add (h[0], add (amount, add (_mm256_slli_epi64 (amount, 1), _mm256_slli_epi64 (amount, 4)))); // 19·amount
    else
        h[i + 1] = add (h[i + 1], amount);
}

[[gnu::always_inline]] inline void carryProducts (Lanes& out, Vector h[10]) noexcept
{
    carry<0> (h);
    carry<4> (h);
    carry<1> (h);
    carry<5> (h);
    carry<2> (h);
    carry<6> (h);
    carry<3> (h);
    carry<7> (h);
    carry<4> (h);
    carry<8> (h);
    carry<9> (h);
    carry<0> (h);

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        out.limb[i] = h[i];
}

/** Four products f·g, each lane on its own; the limb products follow the portable code: a
    product of limbs i and j lands on limb i + j, doubled when both are odd, times 19 when it
    wraps past limb 9. */
[[gnu::noinline]] void multiply (Lanes& out, const Lanes& f, const Lanes& g) noexcept
{
    const Vector nineteen = _mm256_set1_epi64x (19);
    const Vector f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3], f4 = f.limb[4];
    const Vector f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7], f8 = f.limb[8], f9 = f.limb[9];
    const Vector g0 = g.limb[0], g1 = g.limb[1], g2 = g.limb[2], g3 = g.limb[3], g4 = g.limb[4];
    const Vector g5 = g.limb[5], g6 = g.limb[6], g7 = g.limb[7], g8 = g.limb[8], g9 = g.limb[9];
    const Vector f1_2 = f1 + f1, f3_2 = f3 + f3, f5_2 = f5 + f5, f7_2 = f7 + f7, f9_2 = f9 + f9;
    const Vector g1_19 = product (g1, nineteen), g2_19 = product (g2, nineteen), g3_19 = product (g3, nineteen);
    const Vector g4_19 = product (g4, nineteen), g5_19 = product (g5, nineteen), g6_19 = product (g6, nineteen);
    const Vector g7_19 = product (g7, nineteen), g8_19 = product (g8, nineteen), g9_19 = product (g9, nineteen);

    Vector h[10];
    h[0] = product (f0, g0) + product (f1_2, g9_19) + product (f2, g8_19) + product (f3_2, g7_19) + product (f4, g6_19) + product (f5_2, g5_19) + product (f6, g4_19) + product (f7_2, g3_19) + product (f8, g2_19) + product (f9_2, g1_19);
    h[1] = product (f0, g1) + product (f1, g0) + product (f2, g9_19) + product (f3, g8_19) + product (f4, g7_19) + product (f5, g6_19) + product (f6, g5_19) + product (f7, g4_19) + product (f8, g3_19) + product (f9, g2_19);
    h[2] = product (f0, g2) + product (f1_2, g1) + product (f2, g0) + product (f3_2, g9_19) + product (f4, g8_19) + product (f5_2, g7_19) + product (f6, g6_19) + product (f7_2, g5_19) + product (f8, g4_19) + product (f9_2, g3_19);
    h[3] = product (f0, g3) + product (f1, g2) + product (f2, g1) + product (f3, g0) + product (f4, g9_19) + product (f5, g8_19) + product (f6, g7_19) + product (f7, g6_19) + product (f8, g5_19) + product (f9, g4_19);
    h[4] = product (f0, g4) + product (f1_2, g3) + product (f2, g2) + product (f3_2, g1) + product (f4, g0) + product (f5_2, g9_19) + product (f6, g8_19) + product (f7_2, g7_19) + product (f8, g6_19) + product (f9_2, g5_19);
    h[5] = product (f0, g5) + product (f1, g4) + product (f2, g3) + product (f3, g2) + product (f4, g1) + product (f5, g0) + product (f6, g9_19) + product (f7, g8_19) + product (f8, g7_19) + product (f9, g6_19);
    h[6] = product (f0, g6) + product (f1_2, g5) + product (f2, g4) + product (f3_2, g3) + product (f4, g2) + product (f5_2, g1) + product (f6, g0) + product (f7_2, g9_19) + product (f8, g8_19) + product (f9_2, g7_19);
    h[7] = product (f0, g7) + product (f1, g6) + product (f2, g5) + product (f3, g4) + product (f4, g3) + product (f5, g2) + product (f6, g1) + product (f7, g0) + product (f8, g9_19) + product (f9, g8_19);
    h[8] = product (f0, g8) + product (f1_2, g7) + product (f2, g6) + product (f3_2, g5) + product (f4, g4) + product (f5_2, g3) + product (f6, g2) + product (f7_2, g1) + product (f8, g0) + product (f9_2, g9_19);
    h[9] = product (f0, g9) + product (f1, g8) + product (f2, g7) + product (f3, g6) + product (f4, g5) + product (f5, g4) + product (f6, g3) + product (f7, g2) + product (f8, g1) + product (f9, g0);

    carryProducts (out, h);
}

/** Four squares f·f; lanes set in doubledLanes (all ones) come out doubled, as the 2·Z^2 of a
    point doubling needs. */
[[gnu::noinline]] void square (Lanes& out, const Lanes& f, Vector doubledLanes) noexcept
{
    const Vector nineteen = _mm256_set1_epi64x (19);
    const Vector f0 = f.limb[0], f1 = f.limb[1], f2 = f.limb[2], f3 = f.limb[3], f4 = f.limb[4];
    const Vector f5 = f.limb[5], f6 = f.limb[6], f7 = f.limb[7], f8 = f.limb[8], f9 = f.limb[9];
    const Vector f0_2 = f0 + f0;
    const Vector f1_2 = f1 + f1;
    const Vector f2_2 = f2 + f2;
    const Vector f3_2 = f3 + f3;
    const Vector f4_2 = f4 + f4;
    const Vector f5_2 = f5 + f5;
    const Vector f6_2 = f6 + f6;
    const Vector f7_2 = f7 + f7;
    const Vector f8_2 = f8 + f8;
    const Vector f9_2 = f9 + f9;
    const Vector f1_4 = f1_2 + f1_2;
    const Vector f3_4 = f3_2 + f3_2;
    const Vector f5_4 = f5_2 + f5_2;
    const Vector f7_4 = f7_2 + f7_2;
    const Vector f5_19 = product (f5, nineteen);
    const Vector f6_19 = product (f6, nineteen);
    const Vector f7_19 = product (f7, nineteen);
    const Vector f8_19 = product (f8, nineteen);
    const Vector f9_19 = product (f9, nineteen);

    // Each unordered pair of limbs once: doubled when they differ, doubled again when both are
    // odd, times 19 when the pair wraps past limb 9.
    Vector h[10];
    h[0] = product (f0, f0) + product (f1_4, f9_19) + product (f2_2, f8_19) + product (f3_4, f7_19) + product (f4_2, f6_19) + product (f5_2, f5_19);
    h[1] = product (f0_2, f1) + product (f2_2, f9_19) + product (f3_2, f8_19) + product (f4_2, f7_19) + product (f5_2, f6_19);
    h[2] = product (f0_2, f2) + product (f1_2, f1) + product (f3_4, f9_19) + product (f4_2, f8_19) + product (f5_4, f7_19) + product (f6, f6_19);
    h[3] = product (f0_2, f3) + product (f1_2, f2) + product (f4_2, f9_19) + product (f5_2, f8_19) + product (f6_2, f7_19);
    h[4] = product (f0_2, f4) + product (f1_4, f3) + product (f2, f2) + product (f5_4, f9_19) + product (f6_2, f8_19) + product (f7_2, f7_19);
    h[5] = product (f0_2, f5) + product (f1_2, f4) + product (f2_2, f3) + product (f6_2, f9_19) + product (f7_2, f8_19);
    h[6] = product (f0_2, f6) + product (f1_4, f5) + product (f2_2, f4) + product (f3_2, f3) + product (f7_4, f9_19) + product (f8, f8_19);
    h[7] = product (f0_2, f7) + product (f1_2, f6) + product (f2_2, f5) + product (f3_2, f4) + product (f8_2, f9_19);
    h[8] = product (f0_2, f8) + product (f1_4, f7) + product (f2_2, f6) + product (f3_4, f5) + product (f4, f4) + product (f9_2, f9_19);
    h[9] = product (f0_2, f9) + product (f1_2, f8) + product (f2_2, f7) + product (f3_2, f6) + product (f4_2, f5);

#pragma GCC unroll 10
    for (auto& sum : h)
        sum = add (sum, _mm256_and_si256 (sum, doubledLanes));

    carryProducts (out, h);
}

Lanes gather (const FieldElement& first, const FieldElement& second, const FieldElement& third,
              const FieldElement& fourth) noexcept
{
    Lanes result;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        result.limb[i] = lanes (first.limb[i], second.limb[i], third.limb[i], fourth.limb[i]);

    return result;
}

void scatter (const Lanes& source, FieldElement* elements[4]) noexcept
{
#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
    {
        alignas (32) std::int64_t values[4];
        _mm256_store_si256 (reinterpret_cast<Vector*> (values), source.limb[i]);

        for (int e = 0; e < 4; ++e)
            elements[e]->limb[i] = static_cast<std::int32_t> (values[e]);
    }
}

constexpr FieldElement fieldOne { { 1 } };
constexpr FieldElement fieldTwo { { 2 } };

/** (0, 1, 1, 0) as lanes X, Y, Z, T. */
Lanes neutralPoint() noexcept
{
    Lanes p;
    p.limb[0] = lanes (0, 1, 1, 0);

    for (int i = 1; i < 10; ++i)
        p.limb[i] = _mm256_setzero_si256();

    return p;
}

/** From a completed point (lanes X, Y, Z, T with x = X/Z, y = Y/T) to lanes X, Y, Z, T of the
    extended point: (X·T, Y·Z, Z·T, X·Y) in a single fourfold product. */
void completedToExtended (Lanes& result, const Lanes& completed) noexcept
{
    Lanes left, right;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
    {
        left.limb[i] = pick<0, 1, 2, 0> (completed.limb[i]);
        right.limb[i] = pick<3, 2, 3, 1> (completed.limb[i]);
    }

    multiply (result, left, right);
}

/** (Y + X, Y - X, T, Z) from lanes X, Y, Z, T. */
Lanes sumDifferenceTZ (const Lanes& p) noexcept
{
    const Vector signsOfX = lanes (1, -1, 0, 0);
    Lanes result;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        result.limb[i] = add (pick<1, 1, 3, 2> (p.limb[i]), product (pick<0, 0, 0, 0> (p.limb[i]), signsOfX));

    return result;
}

enum class Operation { add, subtract };

/** p ± q for an extended p and an addend q in lanes (y + x, y - x, 2·d·x·y, 2) for a table
    entry or (Y + X, Y - X, 2·d·T, 2·Z) for a point: the products A, B, C and 2·Z1·Z2 of the
    addition in one fourfold product, the completed point from them, and the extended result
    in a second. -q has y + x and y - x exchanged and C negated. */
void addPoint (Lanes& p, const Lanes& q, Operation operation) noexcept
{
    const Lanes factors = sumDifferenceTZ (p);
    Lanes addend;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        addend.limb[i] = operation == Operation::add ? q.limb[i] : pick<1, 0, 2, 3> (q.limb[i]);

    Lanes products;
    multiply (products, factors, addend);

    // (A - B, A + B, 2·Z1·Z2 ± C, 2·Z1·Z2 ∓ C)
    const Vector signs = operation == Operation::add ? lanes (-1, 1, 1, -1) : lanes (-1, 1, -1, 1);
    Lanes completed;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        completed.limb[i] = add (pick<0, 0, 3, 3> (products.limb[i]), product (pick<1, 1, 2, 2> (products.limb[i]), signs));

    completedToExtended (p, completed);
}

/** 2·p from lanes X, Y, Z (T unused): A = X^2, B = Y^2, C = 2·Z^2 and (X + Y)^2 in one
    fourfold square, then (E : B + A : B - A : C - (B - A)) with E = (X + Y)^2 - A - B, the
    same completed point as the portable doubling. */
void doublePoint (Lanes& p) noexcept
{
    Lanes inputs;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
        inputs.limb[i] = _mm256_blend_epi32 (p.limb[i], add (pick<0, 0, 0, 0> (p.limb[i]), pick<1, 1, 1, 1> (p.limb[i])), 0xc0);

    Lanes squares;
    square (squares, inputs, lanes (0, 0, -1, 0));

    const Vector signsOfA = lanes (-1, 1, -1, 1);
    const Vector signsOfB = lanes (-1, 0, 0, -1);
    Lanes completed;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
    {
        const Vector v = squares.limb[i];
        completed.limb[i] = add (pick<3, 1, 1, 2> (v), add (product (pick<0, 0, 0, 0> (v), signsOfA),
                                                              product (pick<1, 1, 1, 1> (v), signsOfB)));
    }

    completedToExtended (p, completed);
}

/** The addend form (Y + X, Y - X, 2·d·T, 2·Z) of an extended point. */
void toAddend (Lanes& addend, const Lanes& p) noexcept
{
    multiply (addend, sumDifferenceTZ (p), gather (fieldOne, fieldOne, ed25519CurveConstantTwoD, fieldTwo));
}

Lanes addendOf (const PrecomputedPoint& entry) noexcept
{
    return gather (entry.yPlusX, entry.yMinusX, entry.xy2d, fieldTwo);
}

/** The addend for digit·256^row·B (digit in -8..8), chosen in constant time as the portable
    ed25519SelectPrecomputed does: every entry of the row is read and masked, and the sign is
    applied through a mask as well. */
Lanes selectAddend (int row, std::int8_t digit) noexcept
{
    static_assert (sizeof (PrecomputedPoint) == 120, "an entry is 30 limbs of 4 bytes");

    const auto negativeMask = static_cast<std::int32_t> (digit >> 7);        // all ones when negative
    const auto magnitude = static_cast<std::int32_t> ((digit ^ negativeMask) - negativeMask);

    // The entry as four overlapping 32-byte pieces at byte offsets 0, 32, 64 and 88, the
    // neutral point's (1, 1, 0) being the starting value.
    constexpr int pieceOffsets[4] = { 0, 32, 64, 88 };
    PrecomputedPoint chosen;
    pointSetNeutral (chosen);
    Vector pieces[4];

#pragma GCC unroll 4
    for (int piece = 0; piece < 4; ++piece)
        pieces[piece] = _mm256_loadu_si256 (reinterpret_cast<const Vector*> (reinterpret_cast<const char*> (&chosen) + pieceOffsets[piece]));

#pragma GCC unroll 8
    for (int j = 0; j < ed25519BaseTableRowSize; ++j)
    {
        const Vector take = _mm256_cmpeq_epi32 (_mm256_set1_epi32 (magnitude), _mm256_set1_epi32 (j + 1));
        const auto* entry = reinterpret_cast<const char*> (&ed25519BaseTable[row][j]);

#pragma GCC unroll 4
        for (int piece = 0; piece < 4; ++piece)
        {
            const Vector candidate = _mm256_loadu_si256 (reinterpret_cast<const Vector*> (entry + pieceOffsets[piece]));
            pieces[piece] = _mm256_blendv_epi8 (pieces[piece], candidate, take);
        }
    }

#pragma GCC unroll 4
    for (int piece = 0; piece < 4; ++piece)
        _mm256_storeu_si256 (reinterpret_cast<Vector*> (reinterpret_cast<char*> (&chosen) + pieceOffsets[piece]), pieces[piece]);

    // -(y + x, y - x, 2·d·x·y) = (y - x, y + x, -2·d·x·y)
    const Lanes addend = addendOf (chosen);
    const Vector negate = _mm256_set1_epi64x (negativeMask);
    const Vector signs = lanes (1, 1, -1, 1);
    Lanes result;

#pragma GCC unroll 10
    for (int i = 0; i < 10; ++i)
    {
        const Vector negated = product (pick<1, 0, 2, 3> (addend.limb[i]), signs);
        result.limb[i] = _mm256_blendv_epi8 (addend.limb[i], negated, negate);
    }

    return result;
}

} // namespace

void vectorScalarMultBase (ExtendedPoint& result, const std::int8_t digits[64]) noexcept
{
    Lanes p = neutralPoint();

    // As in the portable code: odd digits, times 16, even digits.
    for (int i = 1; i < 64; i += 2)
        addPoint (p, selectAddend (i / 2, digits[i]), Operation::add);

    for (int doubling = 0; doubling < 4; ++doubling)
        doublePoint (p);

    for (int i = 0; i < 64; i += 2)
        addPoint (p, selectAddend (i / 2, digits[i]), Operation::add);

    FieldElement* coordinates[4] = { &result.X, &result.Y, &result.Z, &result.T };
    scatter (p, coordinates);
}

void vectorDoubleScalarMultiply (ProjectivePoint& result, const std::int8_t kDigits[256], const ExtendedPoint& a,
                                 const std::int8_t sDigits[256]) noexcept
{
    // a, 3a, 5a, ..., 15a as addends
    Lanes oddMultiples[8];
    const Lanes aLanes = gather (a.X, a.Y, a.Z, a.T);
    toAddend (oddMultiples[0], aLanes);

    Lanes twiceA = aLanes;
    doublePoint (twiceA);

    for (int i = 1; i < 8; ++i)
    {
        Lanes multiple = twiceA;
        addPoint (multiple, oddMultiples[i - 1], Operation::add);
        toAddend (oddMultiples[i], multiple);
    }

    Lanes p = neutralPoint();
    int i = 255;

    while (i >= 0 && kDigits[i] == 0 && sDigits[i] == 0)
        --i;

    for (; i >= 0; --i)
    {
        doublePoint (p);

        if (kDigits[i] > 0)
            addPoint (p, oddMultiples[kDigits[i] / 2], Operation::add);
        else if (kDigits[i] < 0)
            addPoint (p, oddMultiples[-kDigits[i] / 2], Operation::subtract);

        if (sDigits[i] > 0)
            addPoint (p, addendOf (ed25519OddBaseMultiples[sDigits[i] / 2]), Operation::add);
        else if (sDigits[i] < 0)
            addPoint (p, addendOf (ed25519OddBaseMultiples[-sDigits[i] / 2]), Operation::subtract);
    }

    FieldElement unusedT;
    FieldElement* coordinates[4] = { &result.X, &result.Y, &result.Z, &unusedT };
    scatter (p, coordinates);
}

} // namespace StateIntegrity

#pragma GCC pop_options

#else

// Other processors have no vector arithmetic; the callers fall back to the portable one.

bool StateIntegrity::vectorPointArithmeticAvailable() noexcept
{
    return false;
}

void StateIntegrity::vectorScalarMultBase (ExtendedPoint&, const std::int8_t[64]) noexcept
{
}

void StateIntegrity::vectorDoubleScalarMultiply (ProjectivePoint&, const std::int8_t[256], const ExtendedPoint&,
                                                 const std::int8_t[256]) noexcept
{
}

#endif
