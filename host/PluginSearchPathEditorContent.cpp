#include "host/PluginSearchPathEditorContent.h"

#include "host/PluginSearchPathEditor.h"

namespace
{
void notifyChange (PluginSearchPathEditor& editor)
{
    if (editor.onChange)
        editor.onChange();
}
} // namespace

PluginSearchPathEditorContent::PluginSearchPathEditorContent (PluginSearchPathEditor& owner)
    : editor (owner),
      vstPathsWidget (owner.hostSearchPaths.vstSearchPaths, [this] { notifyChange (editor); }),
      vst3PathsWidget (owner.hostSearchPaths.vst3SearchPaths, [this] { notifyChange (editor); })
{
    vstLabel.setText ("VST", juce::dontSendNotification);
    vst3Label.setText ("VST3", juce::dontSendNotification);

    vstDefaultToggle.setButtonText (defaultPathsToggleText);
    vst3DefaultToggle.setButtonText (defaultPathsToggleText);
    vstDefaultToggle.setToggleState (editor.hostSearchPaths.useVstDefaultSearchPaths, juce::dontSendNotification);
    vst3DefaultToggle.setToggleState (editor.hostSearchPaths.useVst3DefaultSearchPaths, juce::dontSendNotification);
    vstDefaultToggle.addListener (this);
    vst3DefaultToggle.addListener (this);

    for (auto* child : std::initializer_list<juce::Component*> { &vstLabel, &vst3Label, &vstDefaultToggle,
                                                                 &vst3DefaultToggle, &vstPathsWidget, &vst3PathsWidget })
        addAndMakeVisible (child);
}

PluginSearchPathEditorContent::~PluginSearchPathEditorContent()
{
    vstDefaultToggle.removeListener (this);
    vst3DefaultToggle.removeListener (this);
}

void PluginSearchPathEditorContent::resized()
{
    const auto width = getWidth();

    vstLabel.setBounds (10, 10, width - 20, 20);
    vstDefaultToggle.setBounds (100, 10, width - 100, 20);
    vstPathsWidget.setBounds (10, 30, width - 20, 150);
    vst3Label.setBounds (10, 200, width - 20, 20);
    vst3DefaultToggle.setBounds (100, 200, width - 100, 20);
    vst3PathsWidget.setBounds (10, 220, width - 20, 150);
}

void PluginSearchPathEditorContent::buttonClicked (juce::Button* button)
{
    if (button != &vstDefaultToggle && button != &vst3DefaultToggle)
        return;

    // Both switches are copied, so that the stored setting always matches what the window shows.
    editor.hostSearchPaths.useVstDefaultSearchPaths = vstDefaultToggle.getToggleState();
    editor.hostSearchPaths.useVst3DefaultSearchPaths = vst3DefaultToggle.getToggleState();
    notifyChange (editor);
}
