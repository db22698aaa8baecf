/*
 * Exercises Ed25519 key derivation, signing and verification through small wrappers. The wrappers
 * keep keys in fixed-size arrays and signatures and messages in byte vectors. The tests compare
 * against the standard's vectors and check that key pairs from a seed are clamped and repeatable
 * and that signing is deterministic. They flip every bit of a signature and message, probe how the
 * top bits of S are handled, and build signatures by hand around the neutral key to pin down how
 * keys and R are decoded. ed25519Verify is expected to return 1 for acceptance and 0 for refusal.
 */
#include "integrity/Ed25519.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>

#include <array>

using namespace StateIntegrity;
using integrity_test::Bytes;
using integrity_test::fromHex;
using integrity_test::toHex;

namespace
{

// Holds both keys in value-initialised arrays sized by the library's constants.
// ed25519KeyPairFromSeed fills both.
struct KeyPair
{
    std::array<std::uint8_t, ed25519PrivateKeySize> privateKey {};
    std::array<std::uint8_t, ed25519PublicKeySize> publicKey {};
};

// Derives both keys from the seed bytes. Only the seed's data pointer is passed, with no length.
KeyPair keyPairFromSeed (const Bytes& seed)
{
    KeyPair keys;
    ed25519KeyPairFromSeed (seed.data(), keys.privateKey.data(), keys.publicKey.data());
    return keys;
}

Bytes sign (const KeyPair& keys, const Bytes& message)
{
    // The buffer is sized to ed25519SignatureSize before ed25519Sign writes into it. Signing takes
    // both the public and the private key.
    Bytes signature (ed25519SignatureSize);
    ed25519Sign (signature.data(), message.data(), message.size(), keys.publicKey.data(), keys.privateKey.data());
    return signature;
}

int verify (const Bytes& signature, const Bytes& message, const std::uint8_t* publicKey)
{
    // Returns the library's result unchanged so tests can expect 1 or 0. The size comes from the
    // vector, so an empty message passes 0.
    return ed25519Verify (signature.data(), message.data(), message.size(), publicKey);
}

Bytes concatenate (const Bytes& first, const Bytes& second)
{
    // Appends second after first. The tests use it to join R and S into one signature.
    Bytes joined (first);
    joined.insert (joined.end(), second.begin(), second.end());
    return joined;
}

/** S + L for the S half of a signature, little-endian. */
Bytes addGroupOrder (Bytes signature)
{
    // The group order L as 32 little-endian bytes, added to bytes 32 to 63 of the signature where
    // S is stored.
    const auto order = fromHex ("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;

    // Adds byte by byte from the lowest byte with carry. The final carry is dropped, so the result
    // is only S + L when it fits in 32 bytes, which the caller checks on the top byte.
    for (int i = 0; i < 32; ++i)
    {
        // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1.
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t> (sum);
        carry = sum >> 8;
    }

    return signature;
}

// A five-byte message shared by several tests.
const Bytes testMessage { 's', 't', 'a', 't', 'e' };

} // namespace

// The examples of the Ed25519 standard (its section 7.1): keys and signatures byte for byte.
TEST (Ed25519, StandardTestVectors)
{
    // Holds seed, public key, message and signature as hex. The message is a std::string so the
    // long TEST 1024 message can be built by concatenation.
    struct Case
    {
        const char* name;
        const char* seed;
        const char* publicKey;
        std::string message;
        const char* signature;
    };

    const Case cases[] = {
        { "TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
          "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
          "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
        { "TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
          "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
          "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
        { "TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
          "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
          "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
        { "TEST 1024", "f5e5767cf153319517630f226876b86c8160cc583bc013744c6bf255f5cc0ee5",
          "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
          std::string ("08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f54e9f77b1")
              + "e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37c93a1b270b20329d"
              + "658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efcb8550ee3a5e1998bd177e93a"
              + "7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b3b310da903401aa62100ab5d1a36553e"
              + "06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573cb116dbefefd75499da96bd68a8a97b928a8bbc10"
              + "3b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed1"
              + "85ce81bd84359d44254d95629e9855a94a7c1958d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d"
              + "502f1a8c6eb6f1ce22b3de1a1f40cc24554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f270"
              + "88d78b7e883c8759d2c4f5c65adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089b"
              + "eccf80cfe2df16a2cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128ba"
              + "b27af87a71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
              + "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9b47acdb7"
              + "51fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb038dda0847dd988d"
              + "cda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f6724517b65e614ad6808d6f6ee34df"
              + "f7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08d78ff4ef5d63653a65040cf9bfd4aca7"
              + "984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e2ab47b57f7f7276cd419c17a3ca8e1b939ae49e4"
              + "88acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac09"
              + "43bf6686b64b2579376504ccc493d97e6aed3fb0f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5f"
              + "b93246f6b1116398a346f1a641f3b041e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f161"
              + "0e4eafe595f6d9d90d11faa933a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380d"
              + "b2eaaa707b4c4185c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8ca"
              + "c60c905c15fc910840b94c00a0b9d0",
          "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23c436d94b5e8fcd4f681e30a6ac00a9704a188a03" },
        { "TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
          "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
          "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
          "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704" },
    };

    // For each case the key pair is derived from the seed, and the public key and a fresh
    // signature are compared byte for byte. Then the published signature is verified with the
    // published key.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto keys = keyPairFromSeed (fromHex (c.seed));
        const auto message = fromHex (c.message);
        // fromHex drops a trailing odd digit without complaint. This length check makes sure the
        // whole literal was decoded.
        ASSERT_EQ (message.size(), c.message.size() / 2);

        EXPECT_EQ (toHex (keys.publicKey.data(), keys.publicKey.size()), c.publicKey);
        const auto signature = sign (keys, message);
        // Signing is deterministic, so the whole signature must match the published bytes, not
        // just verify.
        EXPECT_EQ (toHex (signature), c.signature);
        // Verifies the published bytes rather than the fresh signature, so verification is tested
        // apart from signing.
        EXPECT_EQ (verify (fromHex (c.signature), message, fromHex (c.publicKey).data()), 1);
    }
}

TEST (Ed25519, KeyPairsAreClampedAndDeterministic)
{
    // Three seeds: two uniform byte patterns and the TEST 1 seed.
    for (const auto* seedHex : { "0000000000000000000000000000000000000000000000000000000000000000",
                                 "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
                                 "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60" })
    {
        SCOPED_TRACE (seedHex);
        // Deriving twice and comparing shows the pair depends only on the seed.
        const auto first = keyPairFromSeed (fromHex (seedHex));
        const auto second = keyPairFromSeed (fromHex (seedHex));
        EXPECT_EQ (first.privateKey, second.privateKey);
        EXPECT_EQ (first.publicKey, second.publicKey);
        // The private key must hold a clamped scalar: the low three bits of byte 0 cleared, bit 7
        // of byte 31 cleared and bit 6 set. For example, a byte 0 of 0xff would have to appear as
        // 0xf8.
        EXPECT_EQ (first.privateKey[0] & 7, 0);
        EXPECT_EQ (first.privateKey[31] & 128, 0);
        EXPECT_EQ (first.privateKey[31] & 64, 64);

        const auto signature = sign (first, testMessage);
        // Signing the same message twice must give identical bytes.
        EXPECT_EQ (sign (first, testMessage), signature);
        EXPECT_EQ (verify (signature, testMessage, first.publicKey.data()), 1);

        // An empty message, passed with size 0, must sign and verify as well.
        const auto emptySignature = sign (first, {});
        EXPECT_EQ (verify (emptySignature, {}, first.publicKey.data()), 1);
    }
}

// Every bit of the message and of R and S matters; so does the key.
TEST (Ed25519, AnyChangedBitIsRefused)
{
    // Uses the TEST 2 seed.
    const auto keys = keyPairFromSeed (fromHex ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
    const auto signature = sign (keys, testMessage);
    ASSERT_EQ (verify (signature, testMessage, keys.publicKey.data()), 1);

    // Flips each of the 512 bits of the 64-byte signature on its own. Bits 0 to 255 fall in R and
    // 256 to 511 in S; for example, bit 263 is bit 7 of byte 32, the low byte of S.
    for (std::size_t bit = 0; bit < 8 * signature.size(); ++bit)
    {
        auto changed = signature;
        changed[bit / 8] ^= static_cast<std::uint8_t> (1 << (bit % 8));
        ASSERT_EQ (verify (changed, testMessage, keys.publicKey.data()), 0) << "signature bit " << bit;
    }

    for (std::size_t bit = 0; bit < 8 * testMessage.size(); ++bit)
    {
        // Flips each of the 40 bits of the message in turn.
        auto changed = testMessage;
        changed[bit / 8] ^= static_cast<std::uint8_t> (1 << (bit % 8));
        ASSERT_EQ (verify (signature, changed, keys.publicKey.data()), 0) << "message bit " << bit;
    }

    // A key derived from 32 bytes of 7 must not accept the signature.
    const auto otherKeys = keyPairFromSeed (Bytes (32, 7));
    EXPECT_EQ (verify (signature, testMessage, otherKeys.publicKey.data()), 0);
}

// S is only required to stay below 2^253: S + L is the same scalar and verifies, while any of
// the top three bits refuses the signature before anything else.
TEST (Ed25519, OnlyTheTopThreeBitsOfSAreTested)
{
    // Uses the TEST 3 seed.
    const auto keys = keyPairFromSeed (fromHex ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7"));

    for (const auto& message : { testMessage, Bytes { 1, 2, 3 }, Bytes (100, 9) })
    {
        const auto signature = sign (keys, message);
        // S + L is congruent to S modulo L, so it names the same scalar and must be accepted while
        // it stays below 2^253.
        const auto plusOrder = addGroupOrder (signature);
        // A top byte below 32 means bits 5 to 7 of byte 63, which are bits 253 to 255 of S, are
        // clear. Otherwise the case would be refused for the reason tested next.
        ASSERT_LT (plusOrder[63], 32) << "S + L must stay below 2^253 for this case";
        EXPECT_EQ (verify (plusOrder, message, keys.publicKey.data()), 1);

        // Setting bit 5, 6 or 7 of byte 63 sets bit 253, 254 or 255 of S, and each must be
        // refused.
        for (int bit : { 5, 6, 7 })
        {
            auto withHighBit = signature;
            withHighBit[63] |= static_cast<std::uint8_t> (1 << bit);
            EXPECT_EQ (verify (withHighBit, message, keys.publicKey.data()), 0) << "bit " << bit;
        }
    }
}

// With the neutral point as the key, S·B = R + k·A holds for R = S·B whatever k is, which lets
// these cases be built without a private key. Keys are decoded by this system's rules: y
// counts modulo p, x = 0 with the sign bit set stands, a y without a square root refuses every
// signature. R must be the canonical encoding: the neutral point written with y = p + 1 is
// refused although it names the same point as y = 1.
TEST (Ed25519, DecodingRulesForKeysAndR)
{
    const char* neutral = "0100000000000000000000000000000000000000000000000000000000000000";
    const char* neutralWithYPlusP = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";
    const char* neutralWithSignBit = "0100000000000000000000000000000000000000000000000000000000000080";
    const char* yWithoutSquareRoot = "0200000000000000000000000000000000000000000000000000000000000000";
    const char* zero = "0000000000000000000000000000000000000000000000000000000000000000";
    // Computed with the library's base multiplication, so R = 5B with S = 5 satisfies S·B = R for
    // the neutral key.
    const auto fiveTimesB = integrity_test::baseMultipleHex (5);
    // S = 5 as a 32-byte little-endian scalar.
    const char* five = "0500000000000000000000000000000000000000000000000000000000000000";

    // Each case gives the hex public key, R and S, and the expected verify result. S may be given
    // short and is padded with zeros to 32 bytes.
    struct Case
    {
        const char* name;
        std::string publicKey, r, s;
        int expected;
    };

    // The neutral-key rows are accepted only when S·B equals R. The last row, S = 4 against R =
    // 5B, gives 4B ≠ 5B and must be refused.
    const Case cases[] = {
        { "neutral key, R = 5B, S = 5", neutral, fiveTimesB, five, 1 },
        { "neutral key, R = neutral, S = 0", neutral, neutral, zero, 1 },
        { "key y = p + 1", neutralWithYPlusP, fiveTimesB, five, 1 },
        { "key x = 0 with sign bit", neutralWithSignBit, fiveTimesB, five, 1 },
        { "key without square root", yWithoutSquareRoot, fiveTimesB, five, 0 },
        { "key without square root, R = neutral, S = 0", yWithoutSquareRoot, neutral, zero, 0 },
        { "R = neutral written with y = p + 1", neutral, neutralWithYPlusP, zero, 0 },
        { "R = neutral with sign bit", neutral, neutralWithSignBit, zero, 0 },
        { "R = 5B, S = 4", neutral, fiveTimesB, "04", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // S written as "04" decodes to one byte. Padding appends zero high bytes in little-endian
        // order, so it keeps the value 4.
        auto sBytes = fromHex (c.s);
        sBytes.resize (32, 0);
        // The signature is R followed by S.
        const auto signature = concatenate (fromHex (c.r), sBytes);
        EXPECT_EQ (verify (signature, testMessage, fromHex (c.publicKey).data()), c.expected);
        // Each case also runs with an empty message. With the neutral key, k·A vanishes, so the
        // result must not depend on the message.
        EXPECT_EQ (verify (signature, {}, fromHex (c.publicKey).data()), c.expected);
    }
}
