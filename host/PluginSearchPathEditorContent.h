#pragma once

#include "host/SearchPathEditorWidget.h"

#include <juce_gui_basics/juce_gui_basics.h>

class PluginSearchPathEditor;

/** The inside of the search-path window: for VST and for VST3 a label, the "Include default
    search paths" switch and the editor of the user's folders. Every change lands in the host's
    members at once and is reported through the window's onChange. Message thread.
*/
class PluginSearchPathEditorContent : public juce::Component,
                                      public juce::Button::Listener
{
public:
    static constexpr const char* defaultPathsToggleText = "Include default search paths";

    explicit PluginSearchPathEditorContent (PluginSearchPathEditor& editor);
    ~PluginSearchPathEditorContent() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;

    PluginSearchPathEditor& editor;
    juce::Label vstLabel, vst3Label;
    juce::ToggleButton vstDefaultToggle, vst3DefaultToggle;
    SearchPathEditorWidget vstPathsWidget, vst3PathsWidget;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSearchPathEditorContent)
};
