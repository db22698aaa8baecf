#pragma once

#include "host/SearchPathEditorWidget.h"
#include "host/SearchPathSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The inside of the search-path window: for VST and for VST3 a label, the "Include default
    search paths" switch and the editor of the user's folders. Every change lands in the search
    paths at once and is reported through onChange. Message thread.
*/
class PluginSearchPathEditorContent : public juce::Component,
                                      public juce::Button::Listener
{
public:
    static constexpr const char* defaultPathsToggleText = "Include default search paths";

    /** searchPaths refers to values that outlive this component; onChange runs on the message
        thread after every change. */
    PluginSearchPathEditorContent (SearchPathMembers searchPaths, std::function<void()> onChange);
    ~PluginSearchPathEditorContent() override;

    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Label vstLabel, vst3Label;
    juce::ToggleButton vstDefaultToggle, vst3DefaultToggle;
    SearchPathEditorWidget vstPathsWidget, vst3PathsWidget;

private:
    void notifyChange();

    SearchPathMembers searchPaths;
    const std::function<void()> onChange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginSearchPathEditorContent)
};
