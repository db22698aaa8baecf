/*
 * Turns the test variable's text into the worker's watchdog time, keeping the 10 s default unless
 * the text is a whole number of milliseconds no larger than that default.
 */
#include "worker/WorkerWatchdogTimeout.h"

#include <charconv>
#include <cstring>

namespace
{
constexpr std::chrono::milliseconds defaultTimeout { 10000 };
} // namespace

std::chrono::milliseconds workerWatchdogTimeout (const char* environmentValue)
{
    if (environmentValue == nullptr)
        return defaultTimeout;

    const auto* end = environmentValue + std::strlen (environmentValue);
    long long value = 0;
    const auto [next, error] = std::from_chars (environmentValue, end, value);

    // Overflow, trailing text or an out-of-range value falls back: "50ms" stops at 'm' so next !=
    // end, "-5" parses but is below 1, and "20000" exceeds 10000.
    if (error != std::errc() || next != end || value < 1 || value > defaultTimeout.count())
        return defaultTimeout;

    return std::chrono::milliseconds (value);
}
