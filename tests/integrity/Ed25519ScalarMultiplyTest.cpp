/*
 * Checks that the four-lane vector point arithmetic gives exactly the points of the portable code,
 * both for fixed-base scalar multiplication and for double scalar multiplication. Results are
 * compared through their 32-byte encodings in hex, so different internal coordinates of the same
 * point still compare equal. The fixture skips every test when fastestPointArithmetic does not
 * choose the vector code.
 */
#include "integrity/Ed25519ScalarMultiply.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>

#include <random>

using namespace StateIntegrity;
using integrity_test::Bytes;
using integrity_test::fromHex;
using integrity_test::toHex;

namespace
{

std::string encode (const ProjectivePoint& p)
{
    std::uint8_t bytes[32];
    pointToBytes (bytes, p);
    return toHex (bytes, sizeof (bytes));
}

// Converts to projective form first, so both kinds of point are compared through the same
// encoding.
std::string encode (const ExtendedPoint& p)
{
    ProjectivePoint projective;
    pointToProjective (projective, p);
    return encode (projective);
}

/** Scalars that reach the digit extremes, and random ones; byte 31 at most 127. */
std::vector<Bytes> testScalars()
{
    std::vector<Bytes> scalars = {
        Bytes (32, 0),
        Bytes (32, 0x88),                                                                   // every digit -8 after recoding
        fromHex ("ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"),      // L - 1
        fromHex ("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
        fromHex ("0800000000000000000000000000000000000000000000000000000000000000"),
    };

    // A fixed seed, so every run checks the same 200 random scalars after the five fixed ones.
    std::mt19937 random (16);

    for (int i = 0; i < 200; ++i)
    {
        Bytes scalar (32);

        for (auto& byte : scalar)
            byte = static_cast<std::uint8_t> (random());

        // Clearing the top bit keeps each scalar below 2^255.
        scalar[31] &= 127;
        scalars.push_back (scalar);
    }

    return scalars;
}

class VectorPointArithmetic : public testing::Test
{
protected:
    void SetUp() override
    {
        if (fastestPointArithmetic() != PointArithmetic::vector)
            GTEST_SKIP() << "this processor has no AVX2";
    }
};

} // namespace

// The four-lane arithmetic must give exactly the points of the portable code.
TEST_F (VectorPointArithmetic, BaseMultiplesEqualThePortableOnes)
{
    for (const auto& scalar : testScalars())
    {
        ExtendedPoint portable, vector;
        ed25519ScalarMultBase (portable, scalar.data(), PointArithmetic::portable);
        ed25519ScalarMultBase (vector, scalar.data(), PointArithmetic::vector);
        ASSERT_EQ (encode (vector), encode (portable)) << toHex (scalar);
    }
}

TEST_F (VectorPointArithmetic, DoubleScalarMultiplesEqualThePortableOnes)
{
    const auto scalars = testScalars();

    // Takes scalars three at a time. The first gives the point a = scalar·B, and the next two
    // become k and s. The 205 scalars give 68 triples, starting at indices 0, 3, … 201.
    for (std::size_t i = 0; i + 2 < scalars.size(); i += 3)
    {
        ExtendedPoint a;
        ed25519ScalarMultBase (a, scalars[i].data(), PointArithmetic::portable);

        // Both scalars below 2^253, as verification guarantees.
        auto k = scalars[i + 1], s = scalars[i + 2];
        // Keeping only the low five bits of byte 31 clears bits 253 to 255.
        k[31] &= 31;
        s[31] &= 31;

        ProjectivePoint portable, vector;
        pointDoubleScalarMultiply (portable, k.data(), a, s.data(), PointArithmetic::portable);
        pointDoubleScalarMultiply (vector, k.data(), a, s.data(), PointArithmetic::vector);
        ASSERT_EQ (encode (vector), encode (portable)) << toHex (k) << " " << toHex (s);
    }
}
