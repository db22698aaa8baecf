#pragma once

#include "net/DeferQueue.h"

#include <memory>

namespace boost::asio
{
class io_context;
}

namespace net
{

/** The event loop of one server thread: every socket of the servers made on it, and every
    handler they call, live on the thread that runs it.

    Other threads hand work to the loop with defer(). Tasks go through a DeferQueue: a
    mutex-guarded list unless the loop is given another queue (the worker's real-time
    server gives it its lock-free task ring). The loop wakes through its own I/O queue and
    then runs every deferred task, the ones pushed meanwhile included.

    run() returns once no listening socket and no connection is left. Tasks that have not
    run by the time the loop is destroyed are destroyed without running.
*/
class EventLoop
{
public:
    using Task = MoveOnlyFunction<void()>;

    /** Makes the loop. The thread that calls run() becomes the loop's thread; until then it
        is the thread that made the loop.
    */
    explicit EventLoop (std::unique_ptr<DeferQueue> deferQueue = nullptr);
    ~EventLoop();

    EventLoop (const EventLoop&) = delete;
    EventLoop& operator= (const EventLoop&) = delete;

    /** Any thread: the task runs later on the loop's thread. Tasks deferred by one thread
        run in the order that thread deferred them; tasks of different threads keep no order
        among themselves.

        On the loop's thread this never waits: when the queue is full the task waits in a
        list of the loop's own. Another thread waits while the queue is full, as long as the
        loop still runs; once run() has returned the task is dropped.
    */
    void defer (Task task);

    /** Any thread: one attempt to defer. Returns false when the queue is full; the task then
        stays with the caller. Used by senders that must not wait while holding a lock that
        the loop's thread may need.
    */
    bool tryDefer (Task&& task);

    bool isLoopThread() const noexcept;

    /** True once run() has returned. */
    bool hasEnded() const noexcept;

    /** Runs the loop on the calling thread until no socket is left. */
    void run();

    /** The I/O context that the sockets of this loop use; for the server layer only. */
    boost::asio::io_context& getIoContext() noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace net
