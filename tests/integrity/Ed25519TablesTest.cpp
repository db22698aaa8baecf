/*
 * Checks the constant tables and curve constants of Ed25519Tables against values recomputed with
 * the library's own field and point arithmetic. Helpers convert between table entries (y + x, y −
 * x, 2·d·x·y) and extended points. They render both as slash-joined hex strings, so a stored entry
 * and a recomputed point compare as text. The tests check d, 2d and the square root of −1. They
 * rebuild every row from the first entry by repeated addition and eight doublings per row. They
 * also check that the masked selection returns the right entry, negated for negative digits, or
 * the neutral point for zero.
 */
#include "integrity/Ed25519Tables.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>

using namespace StateIntegrity;
using integrity_test::toHex;

namespace
{

// Gives a field element as 64 hex characters of its 32-byte encoding. The comparisons in this file
// go through this string rather than through raw limbs.
std::string encode (const FieldElement& f)
{
    std::uint8_t bytes[32];
    ed25519FieldToBytes (bytes, f);
    return toHex (bytes, sizeof (bytes));
}

// Makes a field element whose value sits in the lowest limb, with every other limb zeroed by
// fieldSetZero first. This is enough for small integers such as 4 or 121666.
FieldElement smallConstant (std::int32_t value)
{
    FieldElement f;
    fieldSetZero (f);
    f.limb[0] = value;
    return f;
}

/** An extended point from a table entry (y + x, y - x, 2·d·x·y) without dividing:
    (2(a - b), 2(a + b), 4, (a - b)(a + b)) for a = y + x and b = y - x. */
ExtendedPoint fromPrecomputed (const PrecomputedPoint& q)
{
    // With a = y + x and b = y − x, twiceX = a − b = 2x and twiceY = a + b = 2y.
    FieldElement twiceX, twiceY;
    fieldSubtract (twiceX, q.yPlusX, q.yMinusX);
    fieldAdd (twiceY, q.yPlusX, q.yMinusX);

    ExtendedPoint p;
    // Adding each once more gives X = 4x and Y = 4y, so with Z = 4 the affine point is (x, y). T =
    // 2x·2y = 4xy keeps T/Z = xy.
    fieldAdd (p.X, twiceX, twiceX);
    fieldAdd (p.Y, twiceY, twiceY);
    p.Z = smallConstant (4);
    ed25519FieldMultiply (p.T, twiceX, twiceY);
    return p;
}

/** The table form of an extended point, each coordinate encoded. */
std::string precomputedOf (const ExtendedPoint& p)
{
    // Normalises to affine x = X/Z and y = Y/Z with one inversion, then forms the three table
    // coordinates. Points with different Z but the same affine position therefore give equal
    // strings.
    FieldElement zInverse, x, y, sum, difference, xy, xy2d;
    ed25519FieldInvert (zInverse, p.Z);
    ed25519FieldMultiply (x, p.X, zInverse);
    ed25519FieldMultiply (y, p.Y, zInverse);
    fieldAdd (sum, y, x);
    fieldSubtract (difference, y, x);
    ed25519FieldMultiply (xy, x, y);
    ed25519FieldMultiply (xy2d, xy, ed25519CurveConstantTwoD);
    return encode (sum) + "/" + encode (difference) + "/" + encode (xy2d);
}

// Builds the same string directly from a stored entry, so entries and recomputed points can be
// compared with ASSERT_EQ.
std::string precomputedOf (const PrecomputedPoint& q)
{
    return encode (q.yPlusX) + "/" + encode (q.yMinusX) + "/" + encode (q.xy2d);
}

// Adds along the library's own path: q is put in cached form, the sum comes out in completed
// coordinates and is brought back to extended. Doubling passes the same point twice.
ExtendedPoint add (const ExtendedPoint& p, const ExtendedPoint& q)
{
    CachedPoint cached;
    pointToCached (cached, q);
    CompletedPoint sum;
    ed25519PointAdd (sum, p, cached);
    ExtendedPoint result;
    pointToExtended (result, sum);
    return result;
}

} // namespace

TEST (Ed25519Tables, CurveConstants)
{
    FieldElement product, sum, minusOne, square;

    // d·121666 = -121665
    ed25519FieldMultiply (product, ed25519CurveConstantD, smallConstant (121666));
    // Adding 121665 turns the expected −121665 into zero, so the encoded sum must be 64 zero hex
    // digits.
    fieldAdd (sum, product, smallConstant (121665));
    EXPECT_EQ (encode (sum), std::string (64, '0'));

    // The stored 2d must equal d + d.
    fieldAdd (sum, ed25519CurveConstantD, ed25519CurveConstantD);
    EXPECT_EQ (encode (sum), encode (ed25519CurveConstantTwoD));

    // The stored square root of −1 must square to the negation of 1.
    ed25519FieldSquare (square, ed25519SquareRootOfMinusOne);
    fieldNegate (minusOne, smallConstant (1));
    EXPECT_EQ (encode (square), encode (minusOne));
}

// Recomputes every entry from the first, which must be the standard base point (y = 4/5,
// x even), with the library's own additions.
TEST (Ed25519Tables, EntriesAreTheMultiplesOfTheBasePoint)
{
    // The first entry of the first row is taken as B. Its encoding is checked against the fixed
    // hex before anything is derived from it, so a wrong base fails here rather than in every row.
    const auto base = fromPrecomputed (ed25519BaseTable[0][0]);
    std::uint8_t encoded[32];
    ProjectivePoint projective;
    pointToProjective (projective, base);
    pointToBytes (encoded, projective);
    ASSERT_EQ (toHex (encoded, sizeof (encoded)), "5866666666666666666666666666666666666666666666666666666666666666");

    // rowBase is the unit of the current row, 256^row·B, because each row ends with eight
    // doublings (2^8 = 256).
    auto rowBase = base;

    for (int row = 0; row < ed25519BaseTableRows; ++row)
    {
        auto multiple = rowBase;

        for (int column = 0; column < ed25519BaseTableRowSize; ++column)
        {
            // Entry column holds (column + 1)·rowBase. Column 0 is rowBase itself and column 2 is
            // 3·rowBase, reached by adding rowBase after each check.
            ASSERT_EQ (precomputedOf (ed25519BaseTable[row][column]), precomputedOf (multiple))
                << "row " << row << ", entry " << column;
            multiple = add (multiple, rowBase);
        }

        // Eight doublings multiply by 256. For example, row 1 starts at 256·B and row 2 at
        // 65536·B.
        for (int doubling = 0; doubling < 8; ++doubling)
            rowBase = add (rowBase, rowBase);
    }

    // ed25519OddBaseMultiples[j] must be (2j + 1)·B, that is B, 3B, 5B and so on, with each step
    // adding 2B.
    const auto twiceBase = add (base, base);
    auto odd = base;

    for (int j = 0; j < ed25519OddMultipleCount; ++j)
    {
        EXPECT_EQ (precomputedOf (ed25519OddBaseMultiples[j]), precomputedOf (odd)) << "entry " << j;
        odd = add (odd, twiceBase);
    }
}

// The masked choice gives digit·256^row·B for every digit, negative ones included.
TEST (Ed25519Tables, SelectionCoversEveryDigit)
{
    for (int row : { 0, 17, 31 })
    {
        for (int digit = -8; digit <= 8; ++digit)
        {
            SCOPED_TRACE (testing::Message() << "row " << row << ", digit " << digit);
            PrecomputedPoint chosen;
            ed25519SelectPrecomputed (chosen, row, static_cast<std::int8_t> (digit));

            PrecomputedPoint expected;
            // Digit 0 expects the neutral point in the form pointSetNeutral produces.
            pointSetNeutral (expected);

            if (digit != 0)
            {
                // A digit of ±3 uses entry index 2 of the row, i.e. 3·256^row·B.
                const auto& entry = ed25519BaseTable[row][std::abs (digit) - 1];
                expected = entry;

                // Negating a point flips the sign of x, so y + x and y − x swap and 2·d·x·y
                // changes sign. Digit −3 thus expects the swapped, negated form of entry 2.
                if (digit < 0)
                {
                    expected.yPlusX = entry.yMinusX;
                    expected.yMinusX = entry.yPlusX;
                    fieldNegate (expected.xy2d, entry.xy2d);
                }
            }

            EXPECT_EQ (precomputedOf (chosen), precomputedOf (expected));
        }
    }
}
