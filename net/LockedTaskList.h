#pragma once

#include "net/DeferQueue.h"

#include <list>
#include <mutex>

namespace net
{

/** An unbounded DeferQueue guarded by a mutex, held only while a node is linked or
    unlinked, so no task ever runs under it and a task may defer more work onto its loop.
*/
class LockedTaskList final : public DeferQueue
{
public:
    bool tryPush (Task&& task) override;
    bool tryPop (Task& task) override;

private:
    std::mutex mutex;
    std::list<Task> tasks;
};

} // namespace net
