#pragma once

#include <string_view>

/** The subprotocol through which a page proves it may use a worker: a browser cannot set an
    authorisation header on a WebSocket, so the page names two subprotocols, "access_token" and
    the worker's bearer token. */
inline constexpr std::string_view accessTokenSubprotocol = "access_token";

/** True when the "sec-websocket-protocol" header offers "access_token" and, as another entry,
    exactly the bearer token, in either order. Entries are separated by a comma and any blanks
    after it (blanks before a comma stay part of the entry); the comparison is case-sensitive.
    The token is compared in constant time. Called on the worker server's thread. */
bool offersAccessToken (std::string_view protocolHeader, std::string_view bearerToken);

/** Compares two secrets in a time that depends on their length only, so that the time a refusal
    takes tells nothing about how much of a guess was right. */
bool isSameSecret (std::string_view first, std::string_view second) noexcept;
