/*
 * Starts the threads declared in the header, counts those still running, and joins them all before
 * the owner goes away.
 */
#include "threading/JoinedThreads.h"

#include "platform/ThreadName.h"

JoinedThreads::~JoinedThreads()
{
    joinAll();
}

void JoinedThreads::start (int count, const std::string& name, const std::function<void()>& body)
{
    threads.reserve (threads.size() + (size_t) count);

    for (int i = 0; i < count; ++i)
    {
        // The count goes up before the thread exists, so the thread's own decrement can never come
        // first; when creation fails, the count is undone below.
        ++running;

        try
        {
            threads.emplace_back ([this, name, body]
            {
                platform::setCurrentThreadName (name);
                body();
                --running;
            });
        }
        catch (...)
        {
            --running;
            throw;
        }
    }
}

bool JoinedThreads::haveAllEnded() const noexcept
{
    return running == 0;
}

void JoinedThreads::joinAll()
{
    for (auto& thread : threads)
        if (thread.joinable())
            thread.join();

    // The list is cleared so that a later start or the destructor's join finds no finished thread
    // objects.
    threads.clear();
}
