// libsodium serves here only as an independent implementation to compare against.
#include "integrity/Ed25519.h"
#include "integrity/Ed25519Scalar.h"
#include "integrity/Sha512.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

using namespace StateIntegrity;
using integrity_test::Bytes;
using integrity_test::fromHex;
using integrity_test::toHex;

namespace
{

// SetUpTestSuite initialises libsodium once for the suite. The generator's fixed seed makes every
// run use the same seeds and messages.
class Ed25519AgainstLibsodium : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_GE (sodium_init(), 0); }

    // Each byte is the low eight bits of one generator output.
    Bytes randomBytes (std::size_t size)
    {
        Bytes bytes (size);

        for (auto& byte : bytes)
            byte = static_cast<std::uint8_t> (random());

        return bytes;
    }

    std::mt19937 random { 25519 };
};

// True only when libsodium's detached verification returns 0.
bool sodiumVerifies (const Bytes& signature, const Bytes& message, const std::uint8_t* publicKey)
{
    return crypto_sign_verify_detached (signature.data(), message.data(), message.size(), publicKey) == 0;
}

// Passes on ed25519Verify's integer result. The tests expect 1 for an accepted signature and 0 for
// a refused one.
int ourVerify (const Bytes& signature, const Bytes& message, const std::uint8_t* publicKey)
{
    return ed25519Verify (signature.data(), message.data(), message.size(), publicKey);
}

} // namespace

TEST_F (Ed25519AgainstLibsodium, Sha512DigestsAreEqual)
{
    const auto message = randomBytes (1200);

    // Steps by 1 below 300, then by 97: lengths 0 to 300, then 397, 494 and so on up to 1173. The
    // next step, 1270, passes 1200 and ends the loop.
    for (std::size_t length = 0; length <= message.size(); length += (length < 300 ? 1 : 97))
    {
        std::uint8_t ours[sha512DigestSize], theirs[crypto_hash_sha512_BYTES];
        sha512 (ours, message.data(), length);
        crypto_hash_sha512 (theirs, message.data(), length);
        ASSERT_EQ (toHex (ours, sizeof (ours)), toHex (theirs, sizeof (theirs))) << "length " << length;
    }
}

// Random seeds and messages: the same public keys and signatures byte for byte, each side
// accepts the other's signature, and both refuse a flipped bit in the message or signature.
TEST_F (Ed25519AgainstLibsodium, KeysAndSignaturesAreEqual)
{
    for (int round = 0; round < 400; ++round)
    {
        const auto seed = randomBytes (32);
        // The first 300 rounds use message lengths 0 to 299, including the empty message. Later
        // rounds use random lengths from 1 to 5000.
        const auto message = randomBytes (round < 300 ? static_cast<std::size_t> (round) : 1 + random() % 5000);
        SCOPED_TRACE (testing::Message() << "seed " << toHex (seed) << ", message length " << message.size());

        std::uint8_t privateKey[ed25519PrivateKeySize], publicKey[ed25519PublicKeySize];
        // Both sides derive keys from the same seed, so the public keys must agree byte for byte.
        ed25519KeyPairFromSeed (seed.data(), privateKey, publicKey);

        std::uint8_t sodiumPublic[crypto_sign_PUBLICKEYBYTES], sodiumSecret[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair (sodiumPublic, sodiumSecret, seed.data());
        ASSERT_EQ (toHex (publicKey, sizeof (publicKey)), toHex (sodiumPublic, sizeof (sodiumPublic)));

        Bytes ours (ed25519SignatureSize), theirs (crypto_sign_BYTES);
        ed25519Sign (ours.data(), message.data(), message.size(), publicKey, privateKey);
        crypto_sign_detached (theirs.data(), nullptr, message.data(), message.size(), sodiumSecret);
        // Ed25519 signing is deterministic, so equal keys and messages must give identical
        // signatures.
        ASSERT_EQ (toHex (ours), toHex (theirs));

        ASSERT_EQ (ourVerify (theirs, message, sodiumPublic), 1);
        ASSERT_TRUE (sodiumVerifies (ours, message, publicKey));

        auto changedSignature = ours;
        // Flips one random bit in one random byte.
        changedSignature[random() % changedSignature.size()] ^= static_cast<std::uint8_t> (1 << (random() % 8));
        EXPECT_EQ (ourVerify (changedSignature, message, publicKey), 0);
        EXPECT_FALSE (sodiumVerifies (changedSignature, message, publicKey));

        // An empty message has no byte to flip.
        if (! message.empty())
        {
            auto changedMessage = message;
            changedMessage[random() % changedMessage.size()] ^= static_cast<std::uint8_t> (1 << (random() % 8));
            EXPECT_EQ (ourVerify (ours, changedMessage, publicKey), 0);
            EXPECT_FALSE (sodiumVerifies (ours, changedMessage, publicKey));
        }
    }
}

// The scalar arithmetic modulo L, on random values and on the values around multiples of L
// where a reduction is most likely to slip.
TEST_F (Ed25519AgainstLibsodium, ScalarArithmeticIsEqual)
{
    // Our reduction works in place on a 64-byte buffer whose first 32 bytes hold the result. Only
    // those 32 bytes are compared with libsodium's.
    auto checkReduce = [] (const Bytes& wide)
    {
        std::uint8_t ours[64], theirs[crypto_core_ed25519_SCALARBYTES];
        std::copy (wide.begin(), wide.end(), ours);
        ed25519ScalarReduce (ours);
        auto copy = wide;
        crypto_core_ed25519_scalar_reduce (theirs, copy.data());
        ASSERT_EQ (toHex (ours, 32), toHex (theirs, sizeof (theirs))) << toHex (wide);
    };

    const auto order = fromHex ("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");

    for (int round = 0; round < 2000; ++round)
        checkReduce (randomBytes (64));

    checkReduce (Bytes (64, 0xff));
    checkReduce (Bytes (64, 0));

    for (int delta : { -2, -1, 0, 1, 2 })
    {
        // L + delta and 2^256·L-ish values: L + delta widened, and L shifted up by 32 bytes.
        Bytes near (64, 0);
        std::copy (order.begin(), order.end(), near.begin());
        // Adds delta to the low byte and carries or borrows into higher bytes. For a negative
        // value, >> 8 yields -1, which borrows from the next byte. The loop stops as soon as
        // nothing is left to carry.
        int carry = delta;

        for (int i = 0; i < 64 && carry != 0; ++i)
        {
            const int value = near[i] + carry;
            near[i] = static_cast<std::uint8_t> (value & 0xff);
            carry = value >> 8;
        }

        checkReduce (near);
        Bytes shifted (64, 0);
        // Moving the low 32 bytes into the upper half multiplies the value by 2^256.
        std::copy (near.begin(), near.begin() + 32, shifted.begin() + 32);
        checkReduce (shifted);
    }

    for (int round = 0; round < 2000; ++round)
    {
        const auto a = randomBytes (32), b = randomBytes (32), c = randomBytes (32);
        std::uint8_t ours[32];
        ed25519ScalarMultiplyAdd (ours, a.data(), b.data(), c.data());

        // libsodium is given each input reduced modulo L, so both sides compute (a·b + c) mod L on
        // the same values.
        auto reduced = [] (const Bytes& value)
        {
            Bytes wide (64, 0), result (32);
            std::copy (value.begin(), value.end(), wide.begin());
            crypto_core_ed25519_scalar_reduce (result.data(), wide.data());
            return result;
        };

        Bytes product (32), theirs (32);
        // The product and sum are computed separately, then compared with ours, which does both in
        // one call.
        crypto_core_ed25519_scalar_mul (product.data(), reduced (a).data(), reduced (b).data());
        crypto_core_ed25519_scalar_add (theirs.data(), product.data(), reduced (c).data());
        ASSERT_EQ (toHex (ours, 32), toHex (theirs)) << toHex (a) << " " << toHex (b) << " " << toHex (c);
    }
}

// Where this system's acceptance rules knowingly differ from libsodium's stricter ones: each
// case is a signature libsodium refuses and this system accepts.
TEST_F (Ed25519AgainstLibsodium, DeliberateDifferences)
{
    const Bytes message { 'd', 'i', 'f', 'f' };

    std::uint8_t privateKey[ed25519PrivateKeySize], publicKey[ed25519PublicKeySize];
    ed25519KeyPairFromSeed (Bytes (32, 42).data(), privateKey, publicKey);
    Bytes signed_ (ed25519SignatureSize);
    ed25519Sign (signed_.data(), message.data(), message.size(), publicKey, privateKey);

    // Adds L to S, the signature's second 32 bytes, with a byte-wise carry; the final carry out of
    // byte 31 is dropped. S + L equals S modulo L, so the verification equation still holds.
    auto plusOrder = signed_;
    const auto order = fromHex ("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;

    for (int i = 0; i < 32; ++i)
    {
        const unsigned sum = plusOrder[32 + i] + order[i] + carry;
        plusOrder[32 + i] = static_cast<std::uint8_t> (sum);
        carry = sum >> 8;
    }

    // With the neutral point as the key, R = 5·B and S = 5 satisfy the equation.
    const auto fiveTimesB = fromHex (integrity_test::baseMultipleHex (5));
    // R is the encoding of 5·B, then the byte 5 followed by zeros sets S to 5 in little-endian
    // order.
    auto neutralKeySignature = fiveTimesB;
    neutralKeySignature.push_back (5);
    neutralKeySignature.resize (64, 0);

    struct Case
    {
        const char* name;
        Bytes signature, publicKey;
    };

    // In every row, ourVerify must return 1 and libsodium must refuse. The last three rows share
    // one signature with differently encoded keys.
    const Case cases[] = {
        { "S + L", plusOrder, Bytes (publicKey, publicKey + 32) },
        { "key with y = p + 1 (the neutral point)", neutralKeySignature,
          fromHex ("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f") },
        { "key with x = 0 and the sign bit set", neutralKeySignature,
          fromHex ("0100000000000000000000000000000000000000000000000000000000000080") },
        { "key of small order (the neutral point)", neutralKeySignature,
          fromHex ("0100000000000000000000000000000000000000000000000000000000000000") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (ourVerify (c.signature, message, c.publicKey.data()), 1);
        EXPECT_FALSE (sodiumVerifies (c.signature, message, c.publicKey.data()));
    }
}
