#pragma once

#include "support/Polling.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>

namespace support
{

/** Dispatches messages on the calling thread, which must be the message thread, until done()
    holds or the time-out has passed; returns done(). The time-out only bounds a wait for what
    another thread, a child, the display or the window manager does: on a loaded machine they
    are slow, not wrong. */
inline bool runMessageLoopUntil (const std::function<bool()>& done,
                                 std::chrono::milliseconds timeout = std::chrono::seconds (5),
                                 std::chrono::milliseconds step = std::chrono::milliseconds (10))
{
    return checkUntil (done, timeout, [step]
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (static_cast<int> (step.count()));
    });
}

} // namespace support
