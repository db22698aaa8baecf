/*
 * Splits a WebSocket protocol header into comma-separated entries and needs one entry equal to the
 * access-token name and another equal to the bearer token, compared over every byte.
 */
#include "worker/AccessTokenOffer.h"

#include <cstddef>

namespace
{

bool isBlank (char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

bool isSameSecret (std::string_view first, std::string_view second) noexcept
{
    if (first.size() != second.size())
        return false;

    // Read through volatile, so the compiler cannot turn the loop into one that stops at the
    // first difference.
    const volatile auto* a = reinterpret_cast<const volatile unsigned char*> (first.data());
    const volatile auto* b = reinterpret_cast<const volatile unsigned char*> (second.data());
    unsigned char difference = 0;

    for (std::size_t i = 0; i < first.size(); ++i)
        difference = static_cast<unsigned char> (difference | (a[i] ^ b[i]));

    return difference == 0;
}

bool offersAccessToken (std::string_view protocolHeader, std::string_view bearerToken)
{
    // Without this, an empty token would match an empty entry, such as the one after a trailing
    // comma.
    if (protocolHeader.empty() || bearerToken.empty())
        return false;

    bool hasAccessToken = false;
    bool hasBearerToken = false;
    std::size_t start = 0;

    for (;;)
    {
        const auto comma = protocolHeader.find (',', start);
        // For example, "access_token, abc" yields "access_token", then "abc" once the blank is
        // skipped.
        const auto entry = protocolHeader.substr (start, comma == std::string_view::npos ? std::string_view::npos : comma - start);

        // An entry equal to the name is never compared with the token, so that one entry cannot
        // satisfy both.
        if (entry == accessTokenSubprotocol)
            hasAccessToken = true;
        else if (isSameSecret (entry, bearerToken))
            hasBearerToken = true;

        if (comma == std::string_view::npos)
            break;

        start = comma + 1;

        while (start < protocolHeader.size() && isBlank (protocolHeader[start]))
            ++start;
    }

    return hasAccessToken && hasBearerToken;
}
