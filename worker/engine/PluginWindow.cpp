#include "worker/engine/PluginWindow.h"

#include "platform/Diagnostics.h"
#include "platform/FirstPaint.h"
#include "platform/KeyRepeat.h"
#include "platform/WindowFrame.h"
#include "platform/WindowStacking.h"
#include "worker/engine/PluginWindowPlacement.h"

namespace
{
constexpr int initialWidth = 400;
constexpr int initialHeight = 300;

// The window manager names a frame in a few milliseconds; one that does not answer leaves the
// window to be framed where it stands.
constexpr auto frameAnswerTimeout = std::chrono::milliseconds (2000);
} // namespace

PluginWindow::PluginWindow (juce::AudioProcessor& processorToShow, PluginWindowOwner& ownerToReport,
                            QuorvelKeyListener& keyListenerToUse, std::optional<std::pair<int, int>> position)
    : juce::DocumentWindow (processorToShow.getName(),
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      processor (&processorToShow),
      owner (ownerToReport),
      keyListener (keyListenerToUse),
      decoratorConstrainer (*this)
{
    platform::logLine ("Creating plugin window for ", static_cast<const void*> (processor));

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
        owner.pluginWindowHasNoEditor();
        return;
    }

    setResizable (editor->isResizable(), false);
    setContentOwned (editor, true);
    setConstrainer (&decoratorConstrainer);
    addToDesktop();
    placeWindow (position);

    owner.pluginWindowPlaced ({ getX(), getY() });

    // A held key must reach the key listener as presses and one release, never as the release
    // and press pairs that X11 sends for each repeat.
    platform::makeKeyRepeatDetectable();
    addKeyListener (&keyListener);
}

PluginWindow::~PluginWindow()
{
    removeKeyListener (&keyListener);
    clearContentComponent();
}

void PluginWindow::placeWindow (std::optional<std::pair<int, int>> position)
{
    const auto topLeft = placePluginWindow (position, { getWidth(), getHeight() }, DisplayLayout::ofDesktop(),
                                          [] (const std::string& line) { platform::logLine (line); });

    // The position is where the window's client area goes, as its moves are reported. JUCE
    // allows for the window manager's frame only once it has read it, which it does after each
    // move: with the frame named before the window is shown, a first move beside the place lets
    // JUCE read it, and the move to the place then allows for it. Without that, the window
    // manager frames the window where it stands and the client area lands lower and to the
    // right by the frame's size.
    if (const auto* peer = getPeer(); peer != nullptr && platform::requestFrameExtents (peer->getNativeHandle(), frameAnswerTimeout))
        setTopLeftPosition (topLeft.translated (getX() == topLeft.x + 1 ? 2 : 1, 0));

    setTopLeftPosition (topLeft);
    placeOnScreen = topLeft;
}

void PluginWindow::showOnTop()
{
    keepAbove();

    if (! isVisible())
    {
        // While hidden, the window stands where the window manager will put its frame, and
        // JUCE takes that for its client area: it is put back where it was on screen before it
        // is shown. Its first paint makes JUCE send its position once more, from what it
        // believes then, so that paint comes at once, before any notice of the window's
        // showing can change that belief.
        setTopLeftPosition (placeOnScreen);
        setVisible (true);
        platform::paintFirstFrameNow (*this);
    }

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

    // A hidden window is not on screen: where JUCE then finds it is where the window manager
    // will put its frame, not a move.
    if (! isVisible())
        return;

    placeOnScreen = getPosition();
    owner.pluginWindowMoved ({ getX(), getY() });
}

void PluginWindow::closeButtonPressed()
{
    owner.pluginWindowCloseRequested();
}

void PluginWindow::focusLost (FocusChangeType)
{
    keyListener.releaseAllKeys();
}

void PluginWindow::activeWindowStatusChanged()
{
    juce::DocumentWindow::activeWindowStatusChanged();

    // Keys held while another window takes the keyboard would never be seen coming up.
    if (! isActiveWindow())
        keyListener.releaseAllKeys();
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
