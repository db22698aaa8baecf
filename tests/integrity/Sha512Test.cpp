/*
 * Tests the SHA-512 functions against known digests. It checks that any split of the input into
 * updates gives the one-shot digest. It also checks that null pointers and an out-of-range buffer
 * count are refused without touching the context. digestOf goes through the one-shot sha512. The
 * streaming test drives sha512Init, then sha512Update any number of times, then sha512Final on one
 * Sha512Context. sha512Final is expected to return 0 when it succeeds and 1 when it refuses.
 */
#include "integrity/Sha512.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>

#include <cstring>

#include <random>

using namespace StateIntegrity;
using integrity_test::Bytes;
using integrity_test::toHex;

namespace
{

std::string digestOf (const Bytes& message)
{
    // Gives the one-shot digest as lower-case hex.
    std::uint8_t digest[sha512DigestSize];
    sha512 (digest, message.data(), message.size());
    return toHex (digest, sizeof (digest));
}

// Gives the text's bytes with no terminating zero.
Bytes textBytes (std::string_view text) { return Bytes (text.begin(), text.end()); }

} // namespace

// The examples of the standard, and messages of repeated 'a' around the padding boundaries:
// the length field needs the last 16 bytes of a block, so 111 bytes still fit one block,
// 112 and 113 spill into a second, 127 to 129 sit around a whole block.
TEST (Sha512, DigestsOfKnownMessages)
{
    struct Case
    {
        const char* name;
        Bytes message;
        const char* digest;
    };

    const Case cases[] = {
        { "one-block example", textBytes ("abc"),
          "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
        { "two-block example", textBytes ("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
          "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
        { "empty", Bytes(),
          "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e" },
        { "111 bytes", Bytes (111, 'a'),
          "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2" },
        { "112 bytes", Bytes (112, 'a'),
          "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d970929b719ecbb152f58f130a407c8830604b70ca" },
        { "113 bytes", Bytes (113, 'a'),
          "55ddd8ac210a6e18ba1ee055af84c966e0dbff091c43580ae1be703bdb85da31acf6948cf5bd90c55a20e5450f22fb89bd8d0085e39f85a86cc46abbca75e24d" },
        { "127 bytes", Bytes (127, 'a'),
          "828613968b501dc00a97e08c73b118aa8876c26b8aac93df128502ab360f91bab50a51e088769a5c1eff4782ace147dce3642554199876374291f5d921629502" },
        { "128 bytes", Bytes (128, 'a'),
          "b73d1929aa615934e61a871596b3f3b33359f42b8175602e89f7e06e5f658a243667807ed300314b95cacdd579f3e33abdfbe351909519a846d465c59582f321" },
        { "129 bytes", Bytes (129, 'a'),
          "4f681e0bd53cda4b5a2041cc8a06f2eabde44fb16c951fbd5b87702f07aeab611565b19c47fde30587177ebb852e3971bbd8d3fd30da18d71037dfbd98420429" },
        { "240 bytes", Bytes (240, 'a'),
          "4c296d90c61052a62ffb1dd196f1b7b09373b1f93e71836baebf89690546b7595684dbe9467a8e484fa0d1094272b4344a7c24f5fee8daedeb0bf549c985ab5f" },
        { "a million bytes", Bytes (1000000, 'a'),
          "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The million-byte case drives the hash through many full blocks.
        EXPECT_EQ (digestOf (c.message), c.digest);
    }
}

TEST (Sha512, FeedingInPiecesGivesTheSameDigestAsFeedingAtOnce)
{
    // The fixed seed makes the message and the random piece sizes the same on every run.
    std::mt19937 random (512);
    Bytes message (700);

    for (auto& byte : message)
        byte = static_cast<std::uint8_t> (random());

    // Prefix lengths around the 128-byte block and its padding limit: 111 and 112, 127 to 129, and
    // 255 to 257.
    for (std::size_t length : { 0, 1, 111, 112, 127, 128, 129, 255, 256, 257, 700 })
    {
        const Bytes prefix (message.begin(), message.begin() + static_cast<std::ptrdiff_t> (length));
        const auto expected = digestOf (prefix);

        // Fixed piece sizes (1 byte at a time, around a block) and random ones.
        for (std::size_t pieceLimit : { 1, 7, 127, 128, 129, 0 })
        {
            SCOPED_TRACE (testing::Message() << "length " << length << ", pieces up to " << pieceLimit);
            Sha512Context context;
            sha512Init (context);

            for (std::size_t offset = 0; offset < length;)
            {
                // A limit of 0 picks random pieces of 1 to 200 bytes; other limits use a fixed
                // size. Each piece is cut to what is left, so length 257 with limit 128 feeds 128,
                // 128 and then 1.
                auto piece = pieceLimit != 0 ? pieceLimit : 1 + random() % 200;
                piece = std::min (piece, length - offset);
                sha512Update (&context, prefix.data() + offset, piece);
                // A zero-length update between pieces must change nothing.
                sha512Update (&context, prefix.data() + offset, 0);
                offset += piece;
            }

            std::uint8_t digest[sha512DigestSize];
            // Final must return 0 here, since the context is valid.
            ASSERT_EQ (sha512Final (&context, digest), 0);
            EXPECT_EQ (toHex (digest, sizeof (digest)), expected);
        }
    }
}

TEST (Sha512, NullPointersAndAnImpossibleBufferCountChangeNothing)
{
    Sha512Context context;
    sha512Init (context);
    sha512Update (&context, "abc", 3);
    // A snapshot of the context, compared against after the calls that must be ignored.
    const Sha512Context before = context;

    // A null data pointer with a nonzero length and a null context must both leave the context as
    // it was.
    sha512Update (&context, nullptr, 10);
    sha512Update (nullptr, "abc", 3);
    EXPECT_EQ (context.bufferedBytes, before.bufferedBytes);
    EXPECT_EQ (context.bitCount, before.bitCount);

    std::uint8_t digest[sha512DigestSize] = {};
    // Final must refuse a null context or a null output with 1.
    EXPECT_EQ (sha512Final (nullptr, digest), 1);
    EXPECT_EQ (sha512Final (&context, nullptr), 1);

    // A count above 128 cannot come from real updates. The update must then change neither the
    // count nor the state.
    context.bufferedBytes = 129;
    sha512Update (&context, "abc", 3);
    EXPECT_EQ (context.bufferedBytes, 129u);
    EXPECT_EQ (std::memcmp (context.state, before.state, sizeof (context.state)), 0);

    // With 128 buffered bytes, Final must refuse, and the digest must still read as all zeros
    // afterwards.
    context.bufferedBytes = 128;
    EXPECT_EQ (sha512Final (&context, digest), 1);
    EXPECT_EQ (toHex (digest, sizeof (digest)), std::string (128, '0'));
}
