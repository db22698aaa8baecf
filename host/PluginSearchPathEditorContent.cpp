/*
 * Builds the search-path window's contents and keeps the two default-path switches in step with
 * the shared values. The two list widgets change their folder vectors directly and report through
 * notifyChange. The switches report through buttonClicked, which copies both states into
 * searchPaths before notifying, so onChange always finds the values already written.
 */
#include "host/PluginSearchPathEditorContent.h"

PluginSearchPathEditorContent::PluginSearchPathEditorContent (SearchPathMembers values, std::function<void()> changed)
    : vstPathsWidget (values.vstSearchPaths, [this] { notifyChange(); }),
      vst3PathsWidget (values.vst3SearchPaths, [this] { notifyChange(); }),
      searchPaths (values),
      onChange (std::move (changed))
{
    vstLabel.setText ("VST", juce::dontSendNotification);
    vst3Label.setText ("VST3", juce::dontSendNotification);

    vstDefaultToggle.setButtonText (defaultPathsToggleText);
    vst3DefaultToggle.setButtonText (defaultPathsToggleText);
    // dontSendNotification keeps the initial state from reaching buttonClicked, which would store
    // the settings before the user changed anything.
    vstDefaultToggle.setToggleState (searchPaths.useVstDefaultSearchPaths, juce::dontSendNotification);
    vst3DefaultToggle.setToggleState (searchPaths.useVst3DefaultSearchPaths, juce::dontSendNotification);
    vstDefaultToggle.addListener (this);
    vst3DefaultToggle.addListener (this);

    for (auto* child : std::initializer_list<juce::Component*> { &vstLabel, &vst3Label, &vstDefaultToggle,
                                                                 &vst3DefaultToggle, &vstPathsWidget, &vst3PathsWidget })
        addAndMakeVisible (child);
}

PluginSearchPathEditorContent::~PluginSearchPathEditorContent()
{
    // The toggles are members that outlive this body, so they must not keep pointing at this
    // listener.
    vstDefaultToggle.removeListener (this);
    vst3DefaultToggle.removeListener (this);
}

void PluginSearchPathEditorContent::resized()
{
    const auto width = getWidth();

    // The label and the switch share a row: the switch starts at x 100, over the label's right
    // part. At a width of 580, the label spans 10 to 570 and the switch 100 to 580.
    vstLabel.setBounds (10, 10, width - 20, 20);
    vstDefaultToggle.setBounds (100, 10, width - 100, 20);
    vstPathsWidget.setBounds (10, 30, width - 20, 150);
    // The VST3 block starts at 200, below the VST list, which ends at 180.
    vst3Label.setBounds (10, 200, width - 20, 20);
    vst3DefaultToggle.setBounds (100, 200, width - 100, 20);
    vst3PathsWidget.setBounds (10, 220, width - 20, 150);
}

void PluginSearchPathEditorContent::buttonClicked (juce::Button* button)
{
    // Clicks from any other button are ignored, so notifyChange runs only for a real switch
    // change.
    if (button != &vstDefaultToggle && button != &vst3DefaultToggle)
        return;

    // Both switches are copied, so that the stored setting always matches what the window shows.
    searchPaths.useVstDefaultSearchPaths = vstDefaultToggle.getToggleState();
    searchPaths.useVst3DefaultSearchPaths = vst3DefaultToggle.getToggleState();
    notifyChange();
}

void PluginSearchPathEditorContent::notifyChange()
{
    if (onChange)
        onChange();
}
