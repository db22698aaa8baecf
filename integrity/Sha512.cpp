/*
 * Computes SHA-512 digests in one call or streamed through a Sha512Context. sha512Init loads the
 * initial hash value. sha512Update fills the 128-byte buffer and hands each full block to
 * sha512Compress. sha512Final pads the tail, appends the bit length and writes the state out
 * big-endian. One context takes init, any number of updates, then one final; the one-shot sha512
 * runs that sequence on a local context and wipes it.
 */
#include "integrity/Sha512.h"

#include "platform/SecureWipe.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace StateIntegrity
{

namespace
{

constexpr std::uint64_t initialHashValue[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

constexpr std::uint64_t roundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817,
};

// Callers pass only constant counts from 1 to 63; a count of 0 would shift by 64, which the
// language leaves undefined.
inline std::uint64_t rotateRight (std::uint64_t x, int n) noexcept { return (x >> n) | (x << (64 - n)); }

inline std::uint64_t loadBigEndian (const std::uint8_t* bytes) noexcept
{
    std::uint64_t value;
    std::memcpy (&value, bytes, sizeof (value));

    // Digest words are big-endian, so on a little-endian machine the copied bytes are reversed,
    // while on a big-endian one the copy already is the value.
    if constexpr (std::endian::native == std::endian::little)
        value = __builtin_bswap64 (value);

    return value;
}

inline void storeBigEndian (std::uint8_t* bytes, std::uint64_t value) noexcept
{
    // Writes the lowest byte last: for 0x0102030405060708, bytes[0] gets 0x01 and bytes[7] gets
    // 0x08, whatever the machine's order.
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<std::uint8_t> (value);
}

/** Word t of the message schedule, for t from 16 on computed from the ring in place. */
[[gnu::always_inline]] inline std::uint64_t scheduleWord (std::uint64_t w[16], int t) noexcept
{
    if (t < 16)
        return w[t];

    // Slot (t - 16) & 15 is slot t & 15, so the += below adds to word t - 16 still held there,
    // then replaces it; for t = 16 it reads slots 1, 14, 9 and 0 and writes slot 0.
    const auto w15 = w[(t - 15) & 15];
    const auto w2 = w[(t - 2) & 15];
    const auto s0 = rotateRight (w15, 1) ^ rotateRight (w15, 8) ^ (w15 >> 7);
    const auto s1 = rotateRight (w2, 19) ^ rotateRight (w2, 61) ^ (w2 >> 6);
    w[t & 15] += s0 + w[(t - 7) & 15] + s1;
    return w[t & 15];
}

// Only d and h are references: d takes t1 and becomes the next round's e, and h takes the new a.
[[gnu::always_inline]] inline void round (std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& d,
                                          std::uint64_t e, std::uint64_t f, std::uint64_t g, std::uint64_t& h,
                                          std::uint64_t w[16], int t) noexcept
{
    const auto sigma1 = rotateRight (e, 14) ^ rotateRight (e, 18) ^ rotateRight (e, 41);
    const auto choice = ((f ^ g) & e) ^ g;         // f where e has a one, else g
    // t must rise by one from round to round, since word t needs words t - 2, t - 7, t - 15 and t
    // - 16 already in the ring.
    const auto t1 = h + sigma1 + choice + roundConstants[t] + scheduleWord (w, t);
    const auto sigma0 = rotateRight (a, 28) ^ rotateRight (a, 34) ^ rotateRight (a, 39);
    const auto majority = (a & b) | (c & (a | b)); // the bit most of a, b, c have
    d += t1;
    h = t1 + sigma0 + majority;
}

} // namespace

void sha512Init (Sha512Context& context) noexcept
{
    context.bitCount = 0;
    context.bufferedBytes = 0;
    std::copy (std::begin (initialHashValue), std::end (initialHashValue), context.state);
}

void sha512Compress (Sha512Context& context, const std::uint8_t block[sha512BlockSize]) noexcept
{
    // The message schedule lives in a ring of 16 words, each replaced once it has been used.
    std::uint64_t w[16];

    for (int i = 0; i < 16; ++i)
        w[i] = loadBigEndian (block + 8 * i);

    std::uint64_t a = context.state[0], b = context.state[1], c = context.state[2], d = context.state[3];
    std::uint64_t e = context.state[4], f = context.state[5], g = context.state[6], h = context.state[7];

#pragma GCC unroll 10
    for (int i = 0; i < 80; i += 8)
    {
        // Rather than moving the eight working variables along after every round, each of
        // eight rounds names them in turn: the variable that round t makes "a" is round t+1's
        // "b", and after eight rounds every name is back where it started.
        round (a, b, c, d, e, f, g, h, w, i + 0);
        round (h, a, b, c, d, e, f, g, w, i + 1);
        round (g, h, a, b, c, d, e, f, w, i + 2);
        round (f, g, h, a, b, c, d, e, w, i + 3);
        round (e, f, g, h, a, b, c, d, w, i + 4);
        round (d, e, f, g, h, a, b, c, w, i + 5);
        round (c, d, e, f, g, h, a, b, w, i + 6);
        round (b, c, d, e, f, g, h, a, w, i + 7);
    }

    context.state[0] += a;
    context.state[1] += b;
    context.state[2] += c;
    context.state[3] += d;
    context.state[4] += e;
    context.state[5] += f;
    context.state[6] += g;
    context.state[7] += h;
}

void sha512Update (Sha512Context* context, const void* data, std::size_t size) noexcept
{
    // A buffered count above 128 cannot come from init or update, so such a context is left alone.
    if (context == nullptr || data == nullptr || size == 0 || context->bufferedBytes > sha512BlockSize)
        return;

    auto* input = static_cast<const std::uint8_t*> (data);

    while (size > 0)
    {
        // With nothing buffered, whole blocks are compressed straight from the input without a
        // copy. Example: with 100 bytes buffered and 300 arriving, 28 bytes fill and flush the
        // buffer, two blocks (256 bytes) go direct and the last 16 stay buffered.
        if (context->bufferedBytes == 0 && size >= sha512BlockSize)
        {
            sha512Compress (*context, input);
            context->bitCount += 8 * sha512BlockSize;
            input += sha512BlockSize;
            size -= sha512BlockSize;
            continue;
        }

        const auto taken = std::min (size, static_cast<std::size_t> (sha512BlockSize - context->bufferedBytes));
        std::memcpy (context->buffer + context->bufferedBytes, input, taken);
        context->bufferedBytes += taken;
        input += taken;
        size -= taken;

        // A full buffer is compressed at once, so bufferedBytes never stays at 128 between calls;
        // sha512Final relies on that.
        if (context->bufferedBytes == sha512BlockSize)
        {
            sha512Compress (*context, context->buffer);
            context->bitCount += 8 * sha512BlockSize;
            context->bufferedBytes = 0;
        }
    }
}

int sha512Final (Sha512Context* context, std::uint8_t* digest) noexcept
{
    if (context == nullptr || digest == nullptr || context->bufferedBytes >= sha512BlockSize)
        return 1;

    auto& c = *context;
    c.bitCount += 8 * c.bufferedBytes;
    c.buffer[c.bufferedBytes++] = 0x80;

    // The length takes the last 16 bytes of a block; when they are already taken, the padding
    // runs into a block of its own.
    constexpr std::size_t lengthOffset = sha512BlockSize - 16;

    // Example: 111 buffered bytes become 112 with the 0x80 byte and still fit, and zeros and
    // length fill bytes 112 to 127. At 113 or more the length cannot fit, so this block is
    // zero-filled and compressed first.
    if (c.bufferedBytes > lengthOffset)
    {
        std::memset (c.buffer + c.bufferedBytes, 0, sha512BlockSize - c.bufferedBytes);
        sha512Compress (c, c.buffer);
        c.bufferedBytes = 0;
    }

    // The upper half of the 128-bit length stays zero: no message here reaches 2^64 bits.
    std::memset (c.buffer + c.bufferedBytes, 0, sha512BlockSize - 8 - c.bufferedBytes);
    // Example: a 3-byte message gives bitCount 24, 0x80 at byte 3, zeros through byte 119 and 24
    // in bytes 120 to 127.
    storeBigEndian (c.buffer + sha512BlockSize - 8, c.bitCount);
    sha512Compress (c, c.buffer);

    for (int i = 0; i < 8; ++i)
        storeBigEndian (digest + 8 * i, c.state[i]);

    return 0;
}

void sha512 (std::uint8_t digest[sha512DigestSize], const void* data, std::size_t size) noexcept
{
    Sha512Context context;
    sha512Init (context);
    // For null data or size 0 the update does nothing, so the digest is that of the empty message.
    sha512Update (&context, data, size);
    sha512Final (&context, digest);
    // The context holds the message's buffered tail, so it is wiped before the frame goes.
    platform::secureWipe (&context, sizeof (context));
}

} // namespace StateIntegrity
