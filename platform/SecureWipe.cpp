/*
 * Zeroes a buffer through explicit_bzero; null or zero size does nothing.
 */
#include "platform/SecureWipe.h"

#include <string.h>

namespace platform
{

void secureWipe (void* data, std::size_t size) noexcept
{
    if (data != nullptr && size > 0)
        explicit_bzero (data, size);
}

} // namespace platform
