/*
 * Parses the header limit from the environment, with 4096 when it is missing or invalid.
 */
#include "net/ServerSettings.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace net
{

std::size_t ServerSettings::readMaxHeaderSize()
{
    constexpr std::size_t defaultSize = 4096;
    const char* text = std::getenv ("UWS_HTTP_MAX_HEADERS_SIZE");

    if (text == nullptr)
        return defaultSize;

    // The HTTP parser keeps its limit in 32 bits.
    std::uint32_t size = 0;
    const auto end = text + std::strlen (text);
    const auto [parsedUpTo, error] = std::from_chars (text, end, size);

    // Rejects trailing text ("4096k"), a sign or space, anything over 2^32−1, and zero.
    if (error != std::errc() || parsedUpTo != end || size == 0)
        return defaultSize;

    return size;
}

} // namespace net
