#pragma once

#include <atomic>
#include <cstddef>

/** Keeps the workers' windows on top while the page asks for it ("setAlwaysOnTop") or while a
    worker's window is in front, and for a few ticks after either ends. Every change is written
    as one "updateProcessGroupForeground" line on standard output and sent to every worker as
    "ShouldStayOnTop". The host calls tick() every 50 ms.

    Message thread, but for requestAlwaysOnTop. */
class ForegroundCoordination
{
public:
    /** The workers, as the coordination sees them; message thread. */
    class Workers
    {
    public:
        virtual ~Workers() = default;

        virtual bool isAnyInFront() const = 0;
        virtual std::size_t getNumWorkers() const = 0;
        virtual void sendShouldStayOnTop (bool shouldStayOnTop) = 0;
    };

    /** The workers outlive this object. */
    explicit ForegroundCoordination (Workers& workers);

    ForegroundCoordination (const ForegroundCoordination&) = delete;
    ForegroundCoordination& operator= (const ForegroundCoordination&) = delete;

    /** Control server thread: the page's request; the state follows it on the next tick. */
    void requestAlwaysOnTop (bool requested);

    /** Writes the line and sends every worker "ShouldStayOnTop": on while the page asks for it
        or a worker is in front. */
    void update();

    /** One 50 ms tick: both states move on; the workers hear of a change at most once a tick. */
    void tick();

private:
    /** A state that comes on at once and goes off only once it has been off for more than
        holdTicks further ticks. */
    struct HeldState
    {
        const int holdTicks;
        bool on = false;
        int releaseTicks = 0;

        /** Takes this tick's state; true when the held state changed. */
        bool update (bool isOnNow);
    };

    Workers& workers;
    std::atomic<bool> alwaysOnTopRequested { false };
    HeldState alwaysOnTop;
    HeldState anyWorkerInFront;
};
