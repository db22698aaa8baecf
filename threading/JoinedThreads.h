#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/** A fixed number of threads that each run the same function once, and that are always
    joined: the owner's destructor waits for them however long they take, and never kills one
    (a thread killed by force leaves its locks held and its memory half-written). The owner
    makes them stop, through whatever the function watches, before it lets them go.

    Used by one owning thread. */
class JoinedThreads
{
public:
    JoinedThreads() = default;

    /** Waits until every thread has ended. */
    ~JoinedThreads();

    /** Starts count threads named name, each running body. When a thread cannot be made, the
        ones already started keep running and the error (std::system_error) is thrown. */
    void start (int count, const std::string& name, const std::function<void()>& body);

    /** True once every thread started has returned from the function. */
    bool haveAllEnded() const noexcept;

    /** Waits until every thread has ended. */
    void joinAll();

    JoinedThreads (const JoinedThreads&) = delete;
    JoinedThreads& operator= (const JoinedThreads&) = delete;

private:
    std::vector<std::thread> threads;
    std::atomic<int> running { 0 };
};
