/*
 * Derives Ed25519 key pairs from a seed and signs messages deterministically, on top of the
 * SHA-512, scalar and point layers. Key generation hashes the seed and clamps the low half into
 * the secret scalar; the public key is that scalar times the base point. Signing hashes the prefix
 * and the message into a nonce, encodes nonce·B as R, then hashes R, the public key and the
 * message into k.
 */
#include "integrity/Ed25519.h"

#include "integrity/Ed25519ScalarMultiply.h"
#include "integrity/Ed25519Scalar.h"
#include "integrity/Sha512.h"
#include "platform/SecureWipe.h"

#include <cstring>

namespace StateIntegrity
{

namespace
{

// Dropping T gives the projective form; pointToBytes then divides by Z.
void encodePoint (std::uint8_t bytes[32], const ExtendedPoint& point) noexcept
{
    ProjectivePoint projective;
    pointToProjective (projective, point);
    pointToBytes (bytes, projective);
}

} // namespace

void ed25519KeyPairFromSeed (const std::uint8_t seed[ed25519SeedSize],
                             std::uint8_t privateKey[ed25519PrivateKeySize],
                             std::uint8_t publicKey[ed25519PublicKeySize]) noexcept
{
    // All 64 digest bytes are written: the low 32 become the scalar and the high 32 the signing
    // prefix.
    sha512 (privateKey, seed, ed25519SeedSize);

    // Clamping makes the scalar a multiple of the cofactor 8 with its top bit at 254.
    privateKey[0] &= 248;
    privateKey[31] = static_cast<std::uint8_t> ((privateKey[31] & 63) | 64);

    ExtendedPoint a;
    ed25519ScalarMultBase (a, privateKey);
    encodePoint (publicKey, a);
}

void ed25519Sign (std::uint8_t signature[ed25519SignatureSize],
                  const void* message, std::size_t messageSize,
                  const std::uint8_t publicKey[ed25519PublicKeySize],
                  const std::uint8_t privateKey[ed25519PrivateKeySize]) noexcept
{
    Sha512Context hash;
    std::uint8_t nonce[sha512DigestSize];

    sha512Init (hash);
    sha512Update (&hash, privateKey + 32, 32);
    sha512Update (&hash, message, messageSize);
    sha512Final (&hash, nonce);
    ed25519ScalarReduce (nonce);

    ExtendedPoint r;
    ed25519ScalarMultBase (r, nonce);
    // R must be in signature bytes 0..31 before k is hashed, because k covers it.
    encodePoint (signature, r);

    std::uint8_t k[sha512DigestSize];
    sha512Init (hash);
    sha512Update (&hash, signature, 32);
    sha512Update (&hash, publicKey, ed25519PublicKeySize);
    sha512Update (&hash, message, messageSize);
    sha512Final (&hash, k);
    ed25519ScalarReduce (k);

    // S = k·a + nonce modulo L goes to bytes 32..63, with a read from privateKey bytes 0..31.
    ed25519ScalarMultiplyAdd (signature + 32, k, privateKey, nonce);

    // The nonce reveals the private scalar together with the signature, and the first hash
    // absorbed the signing prefix.
    platform::secureWipe (nonce, sizeof (nonce));
    platform::secureWipe (&hash, sizeof (hash));
}

} // namespace StateIntegrity
