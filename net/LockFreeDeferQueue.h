#pragma once

#include "net/DeferQueue.h"
#include "threading/TaskQueue.h"

#include <memory>

/** The deferral queue of the worker's real-time server loop: a TaskQueue of 100 tasks, so
    that handing a task to the loop and draining it take no lock and allocate nothing in the
    queue itself. Give it to the loop when the loop is made, before anything is deferred:

        net::EventLoop loop { makeLockFreeDeferQueue() };
*/
class LockFreeDeferQueue final : public net::DeferQueue
{
public:
    static constexpr std::size_t capacity = 100;

    bool tryPush (Task&& task) override { return ring.tryPush (std::move (task)); }
    bool tryPop (Task& task) override { return ring.tryPop (task); }

private:
    TaskQueue ring { capacity };
};

inline std::unique_ptr<net::DeferQueue> makeLockFreeDeferQueue()
{
    return std::make_unique<LockFreeDeferQueue>();
}
