#pragma once

#include "threading/MoveOnlyFunction.h"

namespace net
{

/** The queue through which other threads hand tasks to an EventLoop.

    Producers are any threads; the only consumer is the loop's own thread. The loop makes
    a LockedTaskList unless it is given another queue, such as the lock-free task ring of
    the worker's real-time server.
*/
class DeferQueue
{
public:
    using Task = MoveOnlyFunction<void()>;

    DeferQueue() = default;
    virtual ~DeferQueue() = default;

    DeferQueue (const DeferQueue&) = delete;
    DeferQueue& operator= (const DeferQueue&) = delete;

    /** Any thread. Takes the task over and returns true, or returns false when the queue
        is full; the task then stays with the caller, untouched.
    */
    virtual bool tryPush (Task&& task) = 0;

    /** Loop thread. Moves the oldest task into the argument; false when the queue is empty. */
    virtual bool tryPop (Task& task) = 0;
};

} // namespace net
