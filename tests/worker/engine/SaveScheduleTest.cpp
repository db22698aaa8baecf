#include "worker/engine/SaveSchedule.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using namespace std::chrono_literals;
using Save = SaveSchedule::Save;

/** A schedule on a clock that moves only when the test says so. */
struct FakeClockSchedule
{
    SaveSchedule::Clock::time_point now { 1h };
    SaveSchedule schedule { [this] { return now; } };

    std::optional<Save> pollAt (SaveSchedule::Clock::duration sinceStart)
    {
        now = SaveSchedule::Clock::time_point { 1h } + sinceStart;
        return schedule.takeDueSave();
    }

    void markChangedAt (SaveSchedule::Clock::duration sinceStart)
    {
        now = SaveSchedule::Clock::time_point { 1h } + sinceStart;
        schedule.markChanged();
    }
};

TEST (SaveSchedule, ChangesAreSavedOnceSettledAndThePeriodCountsFromTheLastSave)
{
    FakeClockSchedule clock;

    clock.markChangedAt (0ms);
    EXPECT_EQ (clock.pollAt (100ms), std::nullopt) << "saved before the changes settled";
    EXPECT_EQ (clock.pollAt (101ms), Save::afterChange);
    EXPECT_EQ (clock.pollAt (300ms), std::nullopt) << "saved one change twice";

    // A run of changes, each within the delay of the last, is saved once after the last.
    clock.markChangedAt (400ms);
    clock.markChangedAt (480ms);
    EXPECT_EQ (clock.pollAt (560ms), std::nullopt);
    clock.markChangedAt (560ms);
    EXPECT_EQ (clock.pollAt (660ms), std::nullopt);
    EXPECT_EQ (clock.pollAt (661ms), Save::afterChange);

    // Five seconds after that save, with nothing changed since.
    EXPECT_EQ (clock.pollAt (5661ms), std::nullopt);
    EXPECT_EQ (clock.pollAt (5662ms), Save::periodic);
    EXPECT_EQ (clock.pollAt (10662ms), std::nullopt);
    EXPECT_EQ (clock.pollAt (10663ms), Save::periodic);
}

TEST (SaveSchedule, ThePagesOwnSaveDropsAPendingChangeAndRestartsThePeriod)
{
    FakeClockSchedule clock;

    clock.markChangedAt (0ms);
    clock.pollAt (50ms);
    clock.schedule.savedOnRequest();
    EXPECT_EQ (clock.pollAt (200ms), std::nullopt) << "the change was saved again after the page's save";
    EXPECT_EQ (clock.pollAt (5050ms), std::nullopt);
    EXPECT_EQ (clock.pollAt (5051ms), Save::periodic);

    // A new plug-in restarts the delay of a change that is already pending.
    clock.markChangedAt (6000ms);
    clock.now += 90ms;
    clock.schedule.restartChangeDelay();
    EXPECT_EQ (clock.pollAt (6101ms), std::nullopt);
    EXPECT_EQ (clock.pollAt (6191ms), Save::afterChange);
}

} // namespace
