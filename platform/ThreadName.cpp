/*
 * Sets the calling thread's name, cut short to fit Linux's limit.
 */
#include "platform/ThreadName.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace platform
{

void setCurrentThreadName (const std::string& name) noexcept
{
    // 15 characters and the terminating zero.
    std::array<char, 16> shortName {};
    // The zero-filled array supplies the terminator, and any characters past fifteen are dropped.
    std::memcpy (shortName.data(), name.data(), std::min (name.size(), shortName.size() - 1));
    pthread_setname_np (pthread_self(), shortName.data());
}

} // namespace platform
