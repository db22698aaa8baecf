#include "platform/ProcessDumping.h"

#include <sys/prctl.h>

namespace platform
{

void makeProcessUndumpable() noexcept
{
    // It cannot fail for the value 0; there is nothing to report if it ever did.
    prctl (PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace platform
