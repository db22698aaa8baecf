#pragma once

#include "host/MenuCommands.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

/** The host's icon in the desktop's system tray. A click, left or right, opens the tray menu
    (see MenuDelegate) beside the icon. The host makes it during start-up, only when the desktop
    has a tray, and destroys it before its other members. Message thread.
*/
class DeridoPluginTrayIconComponent : public juce::SystemTrayIconComponent
{
public:
    static constexpr const char* tooltip = "Quorvel Derido";
    static constexpr int iconSize = 32;

    /** menuCommands belongs to the host and outlives the icon. requestQuit is what "Quit" calls;
        by default it asks the running application to quit as if the system had asked. */
    explicit DeridoPluginTrayIconComponent (MenuCommands* menuCommands,
                                            std::function<void()> requestQuit = quitRunningApplication);
    ~DeridoPluginTrayIconComponent() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Opens a new tray menu beside the icon; the chosen item runs when the menu closes. */
    void showMenu();

    /** The icon: a light glyph on a dark square, so that it shows on light and dark panels alike. */
    static juce::Image createIconImage();

    static constexpr juce::uint32 backgroundColour = 0xff2d2d30;

    static void quitRunningApplication();

private:
    MenuCommands* menuCommands;
    std::function<void()> requestQuit;
    juce::Image icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeridoPluginTrayIconComponent)
};
