#pragma once

#include "platform/RandomBytes.h"
#include "platform/SecretString.h"

inline constexpr const char* bearerTokenError = "Failed to generate bearer token";

/** A worker's bearer token: 32 bytes from the random source written as 64 lower-case
    hexadecimal characters, high half of each byte first. Throws std::runtime_error with
    bearerTokenError when the source cannot be opened or gives fewer than 32 bytes.
    The raw bytes are wiped before returning; the token wipes itself. */
platform::SecretString makeBearerToken (const char* randomSource = platform::systemRandomSource);
