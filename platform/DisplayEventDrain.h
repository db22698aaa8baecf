#pragma once

#include <juce_events/juce_events.h>

namespace platform
{

/** Keeps this process's windows hearing what the X server tells them.

    JUCE's message loop handles window events when the display connection becomes readable.
    But any round trip to the server (a property read, a sync) also reads the events that have
    arrived by then into Xlib's own queue, and the connection is no longer readable: those
    events then wait for whatever the server sends next, which may be never. A window that the
    window manager framed and moved in that moment keeps believing it is unframed and where it
    asked to be.

    While one of these lives, every 50 ms on the message thread it hands events already queued
    to JUCE's handler. Does nothing without a display. Make and destroy it on the message
    thread. */
class DisplayEventDrain : private juce::Timer
{
public:
    static constexpr int intervalMs = 50;

    DisplayEventDrain();
    ~DisplayEventDrain() override;

    /** Hands any queued events to JUCE's handler now. */
    static void dispatchQueuedEvents();

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (DisplayEventDrain)
};

} // namespace platform
