#include "worker/engine/PluginWindow.h"

#include "platform/KeyRepeat.h"
#include "platform/WindowStacking.h"
#include "worker/engine/ConnectionWorker.h"
#include "worker/engine/PluginWindowPlacement.h"

#include <iostream>

namespace
{
constexpr int initialWidth = 400;
constexpr int initialHeight = 300;
} // namespace

PluginWindow::PluginWindow (juce::AudioProcessor& processorToShow, ConnectionWorker& ownerToReport,
                            std::optional<std::pair<int, int>> position)
    : juce::DocumentWindow (processorToShow.getName(),
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      processor (&processorToShow),
      owner (&ownerToReport),
      decoratorConstrainer (*this)
{
    std::cerr << "Creating plugin window for " << static_cast<const void*> (processor) << std::endl;

    // Everything that makes JUCE rebuild a desktop window (title bar, resizability, staying on
    // top) is settled before the window first goes on the desktop: a rebuilt window makes some
    // plug-ins reopen their editors.
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    setSize (initialWidth, initialHeight);
    setOpaque (true);

    auto* editor = processor->createEditorIfNeeded();

    if (editor == nullptr)
    {
        owner->postTask ([worker = owner] { worker->closeEditor(); });
        return;
    }

    setResizable (editor->isResizable(), false);
    setContentOwned (editor, true);
    setConstrainer (&decoratorConstrainer);
    addToDesktop();
    placeWindow (position);

    // Reported at once; the move that placing made needs no second report from the timer.
    owner->windowPosition = { getX(), getY() };
    owner->windowMoved = false;
    owner->callbacks.onWindowMoved (owner->windowPosition);

    // A held key must reach the key listener as presses and one release, never as the release
    // and press pairs that X11 sends for each repeat.
    platform::makeKeyRepeatDetectable();
    addKeyListener (owner->keyListener.get());
}

PluginWindow::~PluginWindow()
{
    removeKeyListener (owner->keyListener.get());
    clearContentComponent();
}

void PluginWindow::placeWindow (std::optional<std::pair<int, int>> position)
{
    const auto topLeft = placePluginWindow (position, { getWidth(), getHeight() }, DisplayLayout::ofDesktop(), std::cerr);
    setTopLeftPosition (topLeft);
}

void PluginWindow::showOnTop()
{
    keepAbove();
    setVisible (true);
    setAlwaysOnTop (true);
    toFront (true);
}

void PluginWindow::keepAbove()
{
    if (auto* peer = getPeer())
        platform::keepWindowAbove (peer->getNativeHandle());
}

void PluginWindow::broughtToFront()
{
    // JUCE reports the window's mapping here: the window manager now manages it and can be
    // asked to keep it above, even if it forgot that while the window was hidden.
    if (isVisible())
        keepAbove();
}

void PluginWindow::moved()
{
    juce::ResizableWindow::moved();

    const std::pair<int, int> topLeft { getX(), getY() };

    if (topLeft != owner->windowPosition)
    {
        owner->windowPosition = topLeft;
        owner->windowMovedTime = ConnectionWorker::Clock::now();
        owner->windowMoved = true;
    }
}

void PluginWindow::closeButtonPressed()
{
    owner->callbacks.onWindowClosed();
    owner->postTask ([worker = owner] { worker->closeEditor(); });
}

void PluginWindow::focusLost (FocusChangeType)
{
    owner->keyListener->releaseAllKeys();
}

void PluginWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    // Keys held while another window takes the keyboard would never be seen coming up.
    if (! isActiveWindow())
        owner->keyListener->releaseAllKeys();
}

//==============================================================================
juce::ComponentBoundsConstrainer* PluginWindow::DecoratorConstrainer::getWrappedConstrainer() const
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (window.getContentComponent()))
        return editor->getConstrainer();

    return nullptr;
}

juce::BorderSize<int> PluginWindow::DecoratorConstrainer::getAdditionalBorder() const
{
    juce::BorderSize<int> frame;

    if (auto* peer = window.getPeer())
        if (const auto frameSize = peer->getFrameSizeIfPresent())
            frame = *frameSize;

    const auto content = window.getContentComponentBorder();
    return { frame.getTop() + content.getTop(), frame.getLeft() + content.getLeft(),
             frame.getBottom() + content.getBottom(), frame.getRight() + content.getRight() };
}
