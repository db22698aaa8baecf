/*
 * Holds the user's search-path values, loads them from the stored XML at construction, and writes
 * them back through save whenever the editor reports a change. members() bundles the four fields
 * for the reader, the editor and the XML writer. The window is owned here and is destroyed only by
 * closeEditor, which its close button calls.
 */
#include "host/PluginSearchPaths.h"

#include "host/Settings.h"
#include "protocol/XmlSafety.h"

PluginSearchPaths::PluginSearchPaths (juce::ApplicationProperties& applicationSettings)
    : settings (applicationSettings)
{
    const auto stored = XmlSafety::parseString (settings.getUserSettings()->getValue (searchPathsSettingKey));
    readSearchPathSettings (stored.get(), members());
}

PluginSearchPaths::~PluginSearchPaths() = default;

SearchPathMembers PluginSearchPaths::members()
{
    return { useVstDefaultSearchPaths, useVst3DefaultSearchPaths, vstSearchPaths, vst3SearchPaths };
}

juce::FileSearchPath PluginSearchPaths::foldersToScan (juce::AudioPluginFormat& format)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return ::foldersToScan (format, members());
}

void PluginSearchPaths::save()
{
    settings.getUserSettings()->setValue (searchPathsSettingKey, searchPathSettingsToXml (members()).get());

    // Written now rather than by the delayed save, which a crash or a kill right after the edit
    // would miss.
    saveSettingsNow (settings);
}

void PluginSearchPaths::openEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (editor != nullptr)
    {
        editor->bringToFrontWithFocus();
        return;
    }

    // Both lambdas capture this; the window is owned by this object, so it cannot call them after
    // this object is gone.
    editor = std::make_unique<PluginSearchPathEditor> (PluginSearchPathEditor::Callbacks { .onClose = [this] { closeEditor(); },
                                                                                           .onChange = [this] { save(); } },
                                                       members());
    editor->bringToFrontWithFocus();
}

void PluginSearchPaths::closeEditor()
{
    editor.reset();
}
