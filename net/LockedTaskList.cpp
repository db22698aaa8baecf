#include "net/LockedTaskList.h"

namespace net
{

bool LockedTaskList::tryPush (Task&& task)
{
    // The node is made outside the lock so that a producer holds it only to link it.
    std::list<Task> node;
    node.push_back (std::move (task));

    const std::scoped_lock lock { mutex };
    tasks.splice (tasks.end(), node);
    return true;
}

bool LockedTaskList::tryPop (Task& task)
{
    std::list<Task> node;
    {
        const std::scoped_lock lock { mutex };

        if (tasks.empty())
            return false;

        node.splice (node.end(), tasks, tasks.begin());
    }

    task = std::move (node.front());
    return true;
}

} // namespace net
