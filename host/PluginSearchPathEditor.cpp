#include "host/PluginSearchPathEditor.h"

#include "host/PluginSearchPathEditorContent.h"
#include "platform/FirstPaint.h"

PluginSearchPathEditor::PluginSearchPathEditor (Callbacks callbacks, SearchPathMembers searchPaths)
    : juce::DocumentWindow (windowTitle,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            false),
      onClose (std::move (callbacks.onClose))
{
    // The window keeps its own size; the content is laid out to fit it.
    setContentOwned (std::make_unique<PluginSearchPathEditorContent> (searchPaths, std::move (callbacks.onChange)).release(), false);

    // Settled before the window first goes on the desktop: JUCE rebuilds a window on the
    // desktop for a native title bar and shows it at once, before it has its place and size,
    // and the window manager would frame it there.
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    const auto position = initialPosition();
    setBounds (position.x, position.y, windowWidth, windowHeight);
    setOpaque (true);
    addToDesktop();

    setVisible (true);
    platform::paintFirstFrameNow (*this);
    toFront (false);
}

PluginSearchPathEditor::~PluginSearchPathEditor() = default;

void PluginSearchPathEditor::closeButtonPressed()
{
    if (onClose)
        onClose();
}

void PluginSearchPathEditor::bringToFrontWithFocus()
{
    toFront (true);

    // A window manager drops an activation request for a window that it has not mapped yet, and
    // it maps a new window some time after the window asked to be shown: ask again until the
    // window has the focus, for two seconds at most.
    focusRequestsLeft = 40;
    startTimer (50);
}

void PluginSearchPathEditor::timerCallback()
{
    const auto* peer = getPeer();

    if ((peer != nullptr && peer->isFocused()) || --focusRequestsLeft <= 0)
    {
        stopTimer();
        return;
    }

    toFront (true);
}

juce::Point<int> PluginSearchPathEditor::initialPosition()
{
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return { (display->userArea.getWidth() - windowWidth) / 2,
                 (display->userArea.getHeight() - windowHeight) / 2 };

    return { 20, 20 };
}
