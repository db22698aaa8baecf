/*
 * Builds a worker's bearer token from 32 random bytes as lower-case hexadecimal, wiping the raw
 * bytes on both paths.
 */
#include "host/BearerToken.h"

#include "platform/RandomBytes.h"
#include "platform/SecureWipe.h"

#include <array>
#include <stdexcept>
#include <string>

namespace
{
constexpr std::size_t tokenBytes = 32;
} // namespace

platform::SecretString makeBearerToken (const char* randomSource)
{
    std::array<unsigned char, tokenBytes> bytes {};

    if (! platform::readRandomBytes (bytes.data(), bytes.size(), randomSource))
    {
        // Partly filled bytes are wiped before the throw too.
        platform::secureWipe (bytes.data(), bytes.size());
        throw std::runtime_error (bearerTokenError);
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string text (2 * tokenBytes, '0');

    for (std::size_t i = 0; i < tokenBytes; ++i)
    {
        // High half first: byte 0xA7 becomes "a7".
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }

    platform::secureWipe (bytes.data(), bytes.size());
    platform::SecretString token (text);
    // The plain copy is wiped once the token holds it.
    platform::secureWipe (text);
    return token;
}
