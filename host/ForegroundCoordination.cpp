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
    : workers (workersToUse)
{
}

void ForegroundCoordination::requestAlwaysOnTop (bool requested)
{
    alwaysOnTopRequested = requested;
}

void ForegroundCoordination::update()
{
    platform::outputLine ("updateProcessGroupForeground: dAlwaysOnTop = ", alwaysOnTop ? 1 : 0,
                          ", dIsAnyForeground = ", isAnyWorkerInFront ? 1 : 0,
                          ", IsAnyProcessWindowForeground = ", isAnyProcessWindowForeground ? 1 : 0,
                          ", numSuperprocs = ", workers.getNumWorkers());

    workers.sendShouldStayOnTop (isAnyWorkerInFront || alwaysOnTop);
}

void ForegroundCoordination::tick()
{
    const bool alwaysOnTopChanged = updateAlwaysOnTopState();
    const bool foregroundChanged = updateAnyForegroundState();

    if (alwaysOnTopChanged || foregroundChanged)
        update();
}

bool ForegroundCoordination::updateAlwaysOnTopState()
{
    if (alwaysOnTopRequested)
    {
        alwaysOnTopReleaseTicks = 0;
        return ! std::exchange (alwaysOnTop, true);
    }

    if (alwaysOnTop && alwaysOnTopReleaseTicks++ >= alwaysOnTopHoldTicks)
    {
        alwaysOnTop = false;
        return true;
    }

    return false;
}

bool ForegroundCoordination::updateAnyForegroundState()
{
    if (workers.isAnyInFront())
    {
        foregroundReleaseTicks = 0;
        return ! std::exchange (isAnyWorkerInFront, true);
    }

    if (isAnyWorkerInFront && foregroundReleaseTicks++ >= foregroundHoldTicks)
    {
        isAnyWorkerInFront = false;
        return true;
    }

    return false;
}
