#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform
{

/** Overwrites memory that held a secret (seed, private key, bearer token) with zeros in a way
    the compiler may not remove, even though the memory is about to be released. */
void secureWipe (void* data, std::size_t size) noexcept;

inline void secureWipe (std::string& text) noexcept { secureWipe (text.data(), text.size()); }

template <typename T>
void secureWipe (std::vector<T>& bytes) noexcept { secureWipe (bytes.data(), bytes.size() * sizeof (T)); }

} // namespace platform
