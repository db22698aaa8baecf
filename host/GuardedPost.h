#pragma once

#include "host/MessageThreadTasks.h"

#include <atomic>
#include <memory>

/** Hands message-thread tasks on behalf of the object that holds it as a member: a task that
    comes to run after that object has gone does nothing, so a task may reach its target through
    `this`. The guard is read where the tasks run and cleared where the holder goes, both on the
    message thread, so no task can start while its target is being destroyed.

    Made and destroyed on the message thread; posting is callable from any thread, also through
    a copy of poster() that outlives this object.
*/
class GuardedPost
{
public:
    using Task = MessageThreadTasks::Task;

    explicit GuardedPost (MessageThreadTasks::Post post);

    /** Tasks posted through it from now on, and those waiting, do nothing. */
    ~GuardedPost();

    GuardedPost (const GuardedPost&) = delete;
    GuardedPost& operator= (const GuardedPost&) = delete;

    /** Any thread: runs the task on the message thread while the holder lives. */
    void operator() (Task task) const;

    /** The same as a Post that a thread may keep, and call, after the holder has gone. */
    MessageThreadTasks::Post poster() const;

private:
    const MessageThreadTasks::Post post;
    const std::shared_ptr<std::atomic<bool>> holderAlive = std::make_shared<std::atomic<bool>> (true);
};
