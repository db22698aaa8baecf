#pragma once

#include <juce_core/juce_core.h>

namespace platform
{

/** How a thread that asked for real-time scheduling was started. */
enum class RealtimeThreadStart
{
    realtime,       // the system's real-time scheduling
    highPriority,   // the system refused it (no real-time privilege): a normal thread
    failed          // no thread could be started at all
};

/** What the thread's work looks like: one piece of work every period, each expected to take at
    most maximumProcessingMs. Systems that schedule by deadline use the two times; Linux
    schedules by priority (0 to 10) alone. */
struct RealtimeThreadOptions
{
    int priority = 5;
    double periodMs = 0.0;
    double maximumProcessingMs = 0.0;
};

/** Starts the thread with real-time scheduling where the system grants it to this process, and
    otherwise as an ordinary thread at the highest priority it may have, so that a user without
    real-time privileges still gets a working thread. A refusal is reported as one "WARNING: "
    line on standard error. Call it where the thread would otherwise be started. */
RealtimeThreadStart startRealtimeThread (juce::Thread& thread, const RealtimeThreadOptions& options);

} // namespace platform
