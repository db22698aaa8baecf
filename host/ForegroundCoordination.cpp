#include "host/ForegroundCoordination.h"

#include "platform/Diagnostics.h"

#include <utility>

namespace
{
// The page's request holds this many further ticks after it was withdrawn, and a worker in
// front as many after the last one went: a short gap, such as the page handing the focus to
// an editor window, must not let the windows drop behind and come back.
constexpr int alwaysOnTopHoldTicks = 6;
constexpr int foregroundHoldTicks = 4;

// The host has no window of its own that could be in front; the line keeps the field.
constexpr bool isAnyProcessWindowForeground = false;
} // namespace

ForegroundCoordination::ForegroundCoordination (Workers& workersToUse)
    : workers (workersToUse), alwaysOnTop { alwaysOnTopHoldTicks }, anyWorkerInFront { foregroundHoldTicks }
{
}

void ForegroundCoordination::requestAlwaysOnTop (bool requested)
{
    alwaysOnTopRequested = requested;
}

void ForegroundCoordination::update()
{
    platform::outputLine ("updateProcessGroupForeground: dAlwaysOnTop = ", alwaysOnTop.on ? 1 : 0,
                          ", dIsAnyForeground = ", anyWorkerInFront.on ? 1 : 0,
                          ", IsAnyProcessWindowForeground = ", isAnyProcessWindowForeground ? 1 : 0,
                          ", numSuperprocs = ", workers.getNumWorkers());

    workers.sendShouldStayOnTop (anyWorkerInFront.on || alwaysOnTop.on);
}

void ForegroundCoordination::tick()
{
    const bool alwaysOnTopChanged = alwaysOnTop.update (alwaysOnTopRequested);
    const bool foregroundChanged = anyWorkerInFront.update (workers.isAnyInFront());

    if (alwaysOnTopChanged || foregroundChanged)
        update();
}

bool ForegroundCoordination::HeldState::update (bool isOnNow)
{
    if (isOnNow)
    {
        releaseTicks = 0;
        return ! std::exchange (on, true);
    }

    if (on && releaseTicks++ >= holdTicks)
    {
        on = false;
        return true;
    }

    return false;
}
