#include "worker/engine/EditorPresence.h"

#include "worker/engine/PluginWindow.h"

EditorPresence::EditorPresence (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse)),
      keyListener (callbacks.onKey)
{
}

EditorPresence::~EditorPresence() = default;

void EditorPresence::open (juce::AudioPluginInstance& instance, std::optional<WindowPosition> position)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (window == nullptr)
        window = std::make_unique<PluginWindow> (instance, static_cast<PluginWindowOwner&> (*this), keyListener, position);

    if (window->isVisible() && window->isAlwaysOnTop())
        window->toFront (true);

    applyVisibility();
}

void EditorPresence::close()
{
    JUCE_ASSERT_MESSAGE_THREAD

    callbacks.onForegroundChanged (false);
    window.reset();
    keyListener.releaseAllKeys();
}

void EditorPresence::closeForShutdown()
{
    window.reset();
    callbacks.onForegroundChanged (false);
}

void EditorPresence::setStayOnTop (bool shouldStayOnTop)
{
    if (stayOnTop == shouldStayOnTop)
        return;

    stayOnTop = shouldStayOnTop;
    applyVisibility();
}

void EditorPresence::applyVisibility()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (window == nullptr)
        return;

    if (stayOnTop && ! callbacks.isTrustQueryPending())
    {
        if (! (window->isVisible() && window->isAlwaysOnTop()))
            window->showOnTop();

        return;
    }

    callbacks.onForegroundChanged (false);
    window->setVisible (false);
}

//==============================================================================
EditorPresence::DueReports EditorPresence::takeDueReports (Clock::time_point now)
{
    DueReports due;
    due.windowMoved = windowMoved && now - windowMovedTime > windowMovedReportDelay;

    if (notForegroundPending && now - loadTime > notForegroundReportDelay)
    {
        notForegroundPending = false;
        due.notForeground = true;
    }

    return due;
}

void EditorPresence::reportWindowMoved()
{
    // The window may have moved on since the poll found this due (a busy machine can hold the
    // task back for longer than the window rests): only a window that is still at rest is
    // reported, else a later poll finds it due again once it is. Two polls may also find it due
    // before it has run; the move is reported once. And a window that went away and came back
    // before it settled (the window manager framing it, a step back in a drag) is where it was
    // reported.
    if (Clock::now() - windowMovedTime <= windowMovedReportDelay)
        return;

    if (windowMoved.exchange (false) && windowPosition != reportedWindowPosition)
    {
        reportedWindowPosition = windowPosition;
        callbacks.onWindowMoved (windowPosition);
    }
}

void EditorPresence::reportNotForeground()
{
    callbacks.onForegroundChanged (false);
}

//==============================================================================
void EditorPresence::pluginWindowPlaced (WindowPosition topLeft)
{
    // Reported at once; the move that placing made needs no second report from the poll.
    windowPosition = topLeft;
    windowMoved = false;
    reportedWindowPosition = topLeft;
    callbacks.onWindowMoved (windowPosition);
}

void EditorPresence::pluginWindowMoved (WindowPosition topLeft)
{
    // The poll finds it due once the window has settled.
    if (topLeft != windowPosition)
    {
        windowPosition = topLeft;
        windowMovedTime = Clock::now();
        windowMoved = true;
    }
}

void EditorPresence::pluginWindowCloseRequested()
{
    callbacks.onWindowClosed();
    callbacks.closeLater();
}

void EditorPresence::pluginWindowHasNoEditor()
{
    callbacks.closeLater();
}
