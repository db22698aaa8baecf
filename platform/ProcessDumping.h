#pragma once

namespace platform
{

/** Keeps this process's memory, which holds the signing-key seed, the private key and bearer
    tokens, out of core dumps and away from debuggers of the same user: the kernel then writes no
    core file for it, and only a privileged process may attach to it or read its memory.
    Call it first thing in every role; a child starts dumpable again after exec. Any thread. */
void makeProcessUndumpable() noexcept;

} // namespace platform
