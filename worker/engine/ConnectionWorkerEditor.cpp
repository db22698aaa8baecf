#include "worker/engine/ConnectionWorker.h"

#include "worker/engine/PluginWindow.h"

// The editor window: shown, kept on top and brought forward only while the host lets worker
// windows stay in front and no trust question is open; hidden otherwise. Message thread only.

void ConnectionWorker::openEditor (std::optional<WindowPosition> position)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pluginInstance == nullptr)
        return;

    if (pluginWindow == nullptr)
        pluginWindow = std::make_unique<PluginWindow> (*pluginInstance, static_cast<PluginWindowOwner&> (*this), *keyListener, position);

    if (pluginWindow->isVisible() && pluginWindow->isAlwaysOnTop())
        pluginWindow->toFront (true);

    applyWindowVisibility();
}

void ConnectionWorker::closeEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    callbacks.onForegroundChanged (false);
    pluginWindow.reset();
    keyListener->releaseAllKeys();
}

void ConnectionWorker::applyWindowVisibility()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pluginWindow == nullptr)
        return;

    if (stayOnTop && ! stateLoader.isTrustQueryPending())
    {
        if (! (pluginWindow->isVisible() && pluginWindow->isAlwaysOnTop()))
            pluginWindow->showOnTop();

        return;
    }

    callbacks.onForegroundChanged (false);
    pluginWindow->setVisible (false);
}

//==============================================================================
void ConnectionWorker::pluginWindowPlaced (WindowPosition topLeft)
{
    // Reported at once; the move that placing made needs no second report from the timer.
    windowPosition = topLeft;
    windowMoved = false;
    reportedWindowPosition = topLeft;
    callbacks.onWindowMoved (windowPosition);
}

void ConnectionWorker::pluginWindowMoved (WindowPosition topLeft)
{
    // The timer reports it once the window has settled.
    if (topLeft != windowPosition)
    {
        windowPosition = topLeft;
        windowMovedTime = Clock::now();
        windowMoved = true;
    }
}

void ConnectionWorker::pluginWindowCloseRequested()
{
    callbacks.onWindowClosed();
    postTask ([this] { closeEditor(); });
}

void ConnectionWorker::pluginWindowHasNoEditor()
{
    postTask ([this] { closeEditor(); });
}
