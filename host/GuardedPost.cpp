/*
 * Wraps each posted task in a check of a shared flag that the destructor clears, so tasks that run
 * after the holder has gone do nothing.
 */
#include "host/GuardedPost.h"

namespace
{
MessageThreadTasks::Task guard (std::shared_ptr<std::atomic<bool>> holderAlive, MessageThreadTasks::Task task)
{
    return [holderAlive = std::move (holderAlive), task = std::move (task)]() mutable
    {
        if (*holderAlive)
            task();
    };
}
} // namespace

GuardedPost::GuardedPost (MessageThreadTasks::Post postToUse)
    : post (std::move (postToUse))
{
    jassert (post);
}

GuardedPost::~GuardedPost()
{
    *holderAlive = false;
}

void GuardedPost::operator() (Task task) const
{
    post (guard (holderAlive, std::move (task)));
}

MessageThreadTasks::Post GuardedPost::poster() const
{
    // Copies of the post function and the flag keep this Post callable after the holder is
    // destroyed.
    return [post = post, holderAlive = holderAlive] (Task task) { post (guard (holderAlive, std::move (task))); };
}
