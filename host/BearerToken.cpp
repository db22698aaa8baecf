#include "host/BearerToken.h"

#include "platform/SecureWipe.h"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
constexpr std::size_t tokenBytes = 32;

struct FileCloser
{
    void operator() (std::FILE* file) const noexcept { std::fclose (file); }
};
} // namespace

platform::SecretString makeBearerToken (const char* randomSource)
{
    std::array<unsigned char, tokenBytes> bytes {};
    std::size_t bytesRead = 0;

    if (const std::unique_ptr<std::FILE, FileCloser> source { std::fopen (randomSource, "rb") })
    {
        // Unbuffered, so no copy of the bytes is left in the stream's buffer.
        std::setvbuf (source.get(), nullptr, _IONBF, 0);
        bytesRead = std::fread (bytes.data(), 1, bytes.size(), source.get());
    }

    if (bytesRead < bytes.size())
    {
        platform::secureWipe (bytes.data(), bytes.size());
        throw std::runtime_error (bearerTokenError);
    }

    static constexpr char digits[] = "0123456789abcdef";
    std::string text (2 * tokenBytes, '0');

    for (std::size_t i = 0; i < tokenBytes; ++i)
    {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0f];
    }

    platform::secureWipe (bytes.data(), bytes.size());
    platform::SecretString token (text);
    platform::secureWipe (text);
    return token;
}
