#pragma once

#include <cstddef>

namespace platform
{

inline constexpr const char* systemRandomSource = "/dev/urandom";

/** Fills the buffer with bytes read from the random source, unbuffered so that no copy of them
    stays behind in a stream's buffer. False when the source cannot be opened or gives fewer
    bytes; the buffer may then hold some of them, and the caller wipes it. */
bool readRandomBytes (unsigned char* bytes, std::size_t size, const char* randomSource = systemRandomSource);

} // namespace platform
