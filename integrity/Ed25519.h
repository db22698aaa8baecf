#pragma once

#include <cstddef>
#include <cstdint>

namespace StateIntegrity
{

/** Pure Ed25519 (no context string, no pre-hashing) with the 32-byte seed as the secret.
    Key generation and signing give exactly the results the standard defines and run in
    constant time in the secret. Verification checks S·B = R + k·A on encodings and otherwise
    accepts what the standard's strict rules would refuse in keys and signatures this system
    never makes: S is only required to be below 2^253, R is not decoded by itself, a key's y
    of p or more counts modulo p, and there is no small-order or cofactor test.

    All functions are reentrant, allocate nothing and may run on any thread. */

constexpr std::size_t ed25519SeedSize = 32;
constexpr std::size_t ed25519PrivateKeySize = 64;
constexpr std::size_t ed25519PublicKeySize = 32;
constexpr std::size_t ed25519SignatureSize = 64;

/** The key pair of a seed. The private key holds the clamped secret scalar in bytes 0..31 and
    the signing prefix in bytes 32..63. */
void ed25519KeyPairFromSeed (const std::uint8_t seed[ed25519SeedSize],
                             std::uint8_t privateKey[ed25519PrivateKeySize],
                             std::uint8_t publicKey[ed25519PublicKeySize]) noexcept;

/** The deterministic signature of a message. publicKey must be the one that belongs to
    privateKey; it is not recomputed. */
void ed25519Sign (std::uint8_t signature[ed25519SignatureSize],
                  const void* message, std::size_t messageSize,
                  const std::uint8_t publicKey[ed25519PublicKeySize],
                  const std::uint8_t privateKey[ed25519PrivateKeySize]) noexcept;

/** 1 when the signature over the message is valid for the public key, 0 otherwise. */
int ed25519Verify (const std::uint8_t signature[ed25519SignatureSize],
                   const void* message, std::size_t messageSize,
                   const std::uint8_t publicKey[ed25519PublicKeySize]) noexcept;

} // namespace StateIntegrity
