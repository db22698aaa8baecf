#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

/** Serialises the scan jobs' work on the plug-in list and the file queue that the jobs of one
    format pass share, neither of which has a lock of its own. Each job holds this lock for the
    whole of each step of the file queue, and lets go of it only while a scanner child examines
    the file: that wait is the only part of a scan that runs in parallel.

    Meets the standard Lockable requirements, for std::lock_guard. */
class ScanListLock
{
public:
    void lock()
    {
        mutex.lock();
        owner.store (std::this_thread::get_id());
    }

    void unlock()
    {
        owner.store (std::thread::id());
        mutex.unlock();
    }

    /** Runs the function with the lock let go when the calling thread holds it, and takes the
        lock again before returning (also when the function throws). A thread that does not
        hold the lock simply runs the function. */
    template <typename Function>
    std::invoke_result_t<Function> runUnlocked (Function&& function)
    {
        if (owner.load() != std::this_thread::get_id())
            return function();

        unlock();

        struct Relock
        {
            ScanListLock& lock;
            ~Relock() { lock.lock(); }
        } relock { *this };

        return function();
    }

    ScanListLock() = default;
    ScanListLock (const ScanListLock&) = delete;
    ScanListLock& operator= (const ScanListLock&) = delete;

private:
    std::mutex mutex;
    std::atomic<std::thread::id> owner {};
};
