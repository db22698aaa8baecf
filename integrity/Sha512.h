#pragma once

#include <cstddef>
#include <cstdint>

namespace StateIntegrity
{

constexpr std::size_t sha512BlockSize = 128;
constexpr std::size_t sha512DigestSize = 64;

/** The running state of a SHA-512 hash: a plain value with nothing to release. Wipe it with
    platform::secureWipe once it has absorbed a secret. */
struct Sha512Context
{
    /** Bits absorbed in whole blocks; the buffered bytes are added only by the finish. */
    std::uint64_t bitCount = 0;
    std::uint64_t state[8] {};
    /** Bytes waiting in the buffer, 0 to 128. */
    std::uint64_t bufferedBytes = 0;
    std::uint8_t buffer[sha512BlockSize] {};
};

/** Starts a hash: nothing absorbed, the state set to the standard initial hash value. */
void sha512Init (Sha512Context& context) noexcept;

/** Absorbs size bytes. Does nothing when context or data is null, when size is 0, or when the
    context's buffered count is impossible (above 128). */
void sha512Update (Sha512Context* context, const void* data, std::size_t size) noexcept;

/** Pads the message, writes the 64-byte digest and returns 0. Returns 1 without writing
    anything when context or digest is null or the buffered count is 128 or more. */
int sha512Final (Sha512Context* context, std::uint8_t* digest) noexcept;

/** Processes one 128-byte block into the state. */
void sha512Compress (Sha512Context& context, const std::uint8_t block[sha512BlockSize]) noexcept;

/** The digest of one whole message. */
void sha512 (std::uint8_t digest[sha512DigestSize], const void* data, std::size_t size) noexcept;

} // namespace StateIntegrity
