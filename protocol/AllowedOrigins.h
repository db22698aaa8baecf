#pragma once

#include "net/UpgradeRequest.h"

#include <array>
#include <string_view>

/** The web origins whose pages may open a WebSocket to the host or to a worker, spelled
    exactly as a browser sends them in its "origin" header: scheme, host and, where it is
    not the scheme's default, the port; no path and no trailing slash. The first is the
    development server on the local machine, the others the web application's deployments.
*/
inline constexpr std::array<std::string_view, 4> allowedOrigins {
    "http://localhost:3002",
    "https://derido.quorvel.com",
    "https://beta.derido.quorvel.com",
    "https://staging.derido.quorvel.com",
};

/** True when the request's "origin" header equals one of allowedOrigins, byte for byte and
    case-sensitively. A missing or empty header never matches. Called by the upgrade
    handlers of both servers, on their loop threads.
*/
bool isAllowedOrigin (const net::UpgradeRequest& request);
