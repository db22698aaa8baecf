#pragma once

#include <chrono>

/** The environment variable through which tests shorten the worker's no-page watchdog, so that
    they need not wait out the real time. Nothing a page sends can reach it. */
inline constexpr const char* workerWatchdogTimeoutVariable = "DERIDO_TEST_WORKER_WATCHDOG_MS";

/** The time a worker waits for its page: 10 s, unless environmentValue (the variable's value,
    or nullptr when it is not set) is a whole number of milliseconds from 1 to 10000. It can only
    shorten the wait; anything else leaves the 10 s. */
std::chrono::milliseconds workerWatchdogTimeout (const char* environmentValue);
