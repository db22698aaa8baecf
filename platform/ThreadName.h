#pragma once

#include <string>

namespace platform
{

/** Names the calling thread as debuggers, top and /proc show it. Linux keeps at most 15
    characters and refuses a longer name outright, so a longer one is cut to its first 15:
    "Plugin scanner thread" shows as "Plugin scanner ". */
void setCurrentThreadName (const std::string& name) noexcept;

} // namespace platform
