#pragma once

#include <memory>

namespace platform
{

/** Tells whether this process is the one the user is working in: whether the desktop's active
    window belongs to it. A worker polls it to let the host keep plug-in editors in front while
    the user works in one of them.

    Used on the message thread only; an implementation may keep a display connection between
    calls.
*/
class ForegroundProcess
{
public:
    virtual ~ForegroundProcess() = default;

    /** True when the active window of the desktop belongs to this process; false when another
        process's window is active, when no window is, and when there is no desktop at all. */
    virtual bool isThisProcessInFront() = 0;
};

/** The system's implementation (Linux: the X11 window named by the root window's
    _NET_ACTIVE_WINDOW, whose _NET_WM_PID must be this process's id). */
std::unique_ptr<ForegroundProcess> makeForegroundProcess();

} // namespace platform
