/*
 * Reads the request's origin header and looks it up in the fixed origin list by exact comparison.
 */
#include "protocol/AllowedOrigins.h"

#include <algorithm>

bool isAllowedOrigin (const net::UpgradeRequest& request)
{
    const auto origin = request.getHeader ("origin");

    return ! origin.empty()
        && std::find (allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}
