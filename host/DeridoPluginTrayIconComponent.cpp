#include "host/DeridoPluginTrayIconComponent.h"

#include "host/MenuDelegate.h"

#include <memory>

DeridoPluginTrayIconComponent::DeridoPluginTrayIconComponent (MenuCommands* support, std::function<void()> quitRequest)
    : menuCommands (support), requestQuit (std::move (quitRequest)), icon (createIconImage())
{
    jassert (menuCommands != nullptr);

    // An opaque component gets a window of the screen's own depth. A see-through one would get a
    // 32-bit window, which tray hosts that do not composite refuse to embed.
    setOpaque (true);

    // The window is shown before the tray takes it. Kept away from the window manager, it cannot
    // be framed as an ordinary window in the meantime, which would make the tray drop it.
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setIconImage (icon, icon);
    setIconTooltip (tooltip);
}

DeridoPluginTrayIconComponent::~DeridoPluginTrayIconComponent() = default;

void DeridoPluginTrayIconComponent::mouseDown (const juce::MouseEvent&)
{
    showMenu();
}

void DeridoPluginTrayIconComponent::showMenu()
{
    auto delegate = std::make_shared<MenuDelegate> (*menuCommands, requestQuit);

    // Beside the icon, as a panel's menus open, not over it where the pointer is. The menu may
    // outlive the icon (the host quits while it is open); then nothing is run.
    delegate->buildMenu().showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea (getScreenBounds()),
                                         [icon = SafePointer<DeridoPluginTrayIconComponent> (this), delegate] (int itemId) {
                                             if (icon != nullptr)
                                                 delegate->menuItemChosen (itemId);
                                         });
}

void DeridoPluginTrayIconComponent::paint (juce::Graphics& g)
{
    // The tray decides the size; the icon keeps its shape in the middle of it.
    g.fillAll (juce::Colour (backgroundColour));
    g.drawImage (icon, getLocalBounds().toFloat(), juce::RectanglePlacement::centred);
}

juce::Image DeridoPluginTrayIconComponent::createIconImage()
{
    juce::Image image (juce::Image::ARGB, iconSize, iconSize, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (backgroundColour));

    // A jack socket: a ring around a dot.
    const auto centre = (float) iconSize / 2.0f;
    juce::Path glyph;
    glyph.addEllipse (centre - 12.0f, centre - 12.0f, 24.0f, 24.0f);
    glyph.addEllipse (centre - 7.5f, centre - 7.5f, 15.0f, 15.0f);
    glyph.addEllipse (centre - 3.5f, centre - 3.5f, 7.0f, 7.0f);
    glyph.setUsingNonZeroWinding (false);

    g.setColour (juce::Colour (0xfff2f2f2));
    g.fillPath (glyph);

    return image;
}

void DeridoPluginTrayIconComponent::quitRunningApplication()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
