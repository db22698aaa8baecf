#include "platform/RealtimeThread.h"

#include "platform/Diagnostics.h"

#include <algorithm>
#include <cmath>

namespace platform
{

RealtimeThreadStart startRealtimeThread (juce::Thread& thread, const RealtimeThreadOptions& options)
{
    juce::Thread::RealtimeOptions realtime;
    realtime.priority = std::clamp (options.priority, 0, 10);
    realtime.workDurationMs = static_cast<juce::uint32> (std::max (0.0, std::ceil (options.periodMs)));

    // JUCE asks for SCHED_RR when it creates the thread; without CAP_SYS_NICE or an RTPRIO
    // limit the system refuses, and JUCE then starts nothing.
    if (thread.startRealtimeThread (realtime))
        return RealtimeThreadStart::realtime;

    logLine ("WARNING: real-time scheduling is not permitted for \"", thread.getThreadName(),
             "\"; it runs as a normal thread");

    if (thread.startThread (juce::Thread::Priority::highest))
        return RealtimeThreadStart::highPriority;

    return RealtimeThreadStart::failed;
}

} // namespace platform
