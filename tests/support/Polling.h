#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace support
{

/** Checks the condition, running betweenChecks after each check that fails, until the
    condition holds or the time-out has passed; returns the condition's last answer. The one
    loop behind pollUntil and runMessageLoopUntil (MessageLoop.h). */
inline bool checkUntil (const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout,
                        const std::function<void()>& betweenChecks)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();

        betweenChecks();
    }

    return true;
}

/** Checks the condition every interval, sleeping on the calling thread in between, until it
    holds or the time-out has passed; returns the condition's last answer. Callable from any
    thread, for what another thread, a child process or the display makes true; a test whose
    own thread is the message thread and waits for posted work uses runMessageLoopUntil
    instead. The time-out only bounds the wait: on a loaded machine the others are slow, not
    wrong. */
inline bool pollUntil (const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds (20),
                       std::chrono::milliseconds interval = std::chrono::milliseconds (20))
{
    return checkUntil (condition, timeout, [interval] { std::this_thread::sleep_for (interval); });
}

} // namespace support
