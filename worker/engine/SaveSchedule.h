#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

/** When the plug-in's state is due to be saved: 100 ms after the last of a run of changes has
    settled, and every five seconds after the last save of any kind (the page's own request
    included), whether anything changed or not. The save itself skips a state that is the same
    as the last one.

    Changes and the page's requests may come on any thread; poll runs on one thread (the engine's
    timer on the message thread).
*/
class SaveSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr auto saveAfterChangeDelay = std::chrono::milliseconds (100);
    static constexpr auto periodicSaveInterval = std::chrono::milliseconds (5000);

    enum class Save
    {
        afterChange,
        periodic
    };

    /** now: the clock the times are read from; the steady clock when empty (tests give their own). */
    explicit SaveSchedule (std::function<Clock::time_point()> now = {});

    /** Any thread: the state changed; a save follows once the changes have settled. */
    void markChanged();

    /** Any thread: the plug-in is new; a change counts as settled only from now on. */
    void restartChangeDelay();

    /** Any thread: the page asked for a save itself: a pending after-change save is dropped and
        the five-second period starts again. */
    void savedOnRequest();

    /** The save that is due now, if any, which then counts as made. At most one per call. */
    std::optional<Save> takeDueSave();

private:
    const std::function<Clock::time_point()> now;

    std::atomic<Clock::time_point> lastChangeTime { Clock::time_point {} };
    std::atomic<bool> changed { false };
    std::atomic<Clock::time_point> lastSaveTime;
};
