/*
 * Decides on each poll whether a settled change or the periodic interval makes a save due. The
 * timestamps and the flag are atomics, so other threads can mark changes while the poll runs.
 */
#include "worker/engine/SaveSchedule.h"

SaveSchedule::SaveSchedule (std::function<Clock::time_point()> nowToUse)
    : now (nowToUse != nullptr ? std::move (nowToUse) : std::function<Clock::time_point()> ([] { return Clock::now(); })),
      lastSaveTime (now())
{
}

void SaveSchedule::markChanged()
{
    lastChangeTime = now();
    changed = true;
}

void SaveSchedule::restartChangeDelay()
{
    lastChangeTime = now();
}

void SaveSchedule::savedOnRequest()
{
    changed = false;
    lastSaveTime = now();
}

std::optional<SaveSchedule::Save> SaveSchedule::takeDueSave()
{
    const auto pollTime = now();

    // The after-change save is checked first and also resets the periodic clock, so a poll yields
    // at most one save.
    if (changed && pollTime - lastChangeTime.load() > saveAfterChangeDelay)
    {
        changed = false;
        lastSaveTime = now();
        return Save::afterChange;
    }

    if (pollTime - lastSaveTime.load() > periodicSaveInterval)
    {
        changed = false;
        lastSaveTime = now();
        return Save::periodic;
    }

    return std::nullopt;
}
