#pragma once

#include "host/PluginSearchPathEditor.h"
#include "host/SearchPathSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <string>
#include <vector>

/** The user's plug-in search paths: for VST and VST3, whether the format's default folders are
    searched, and the user's own folders. They are read from the settings when this object is
    made, edited in the "Edit Plugin Search Paths" window, and written back at once after every
    edit. Scans ask it for the folders to search. Message thread.
*/
class PluginSearchPaths
{
public:
    /** settings outlives this object. */
    explicit PluginSearchPaths (juce::ApplicationProperties& settings);
    ~PluginSearchPaths();

    PluginSearchPaths (const PluginSearchPaths&) = delete;
    PluginSearchPaths& operator= (const PluginSearchPaths&) = delete;

    /** Opens the search-path window, or brings the open one to the front with keyboard focus. */
    void openEditor();

    /** Destroys the search-path window; called from its close button. */
    void closeEditor();

    /** The open search-path window, or nullptr. */
    PluginSearchPathEditor* getEditor() const { return editor.get(); }

    /** The four values, seen together, for the editor and the settings code. */
    SearchPathMembers members();

    /** The folders a scan of this format searches: the format's defaults when their switch is
        on, then the user's own folders. */
    juce::FileSearchPath foldersToScan (juce::AudioPluginFormat& format);

private:
    void save();

    juce::ApplicationProperties& settings;

    bool useVstDefaultSearchPaths = true;
    bool useVst3DefaultSearchPaths = true;
    std::vector<std::string> vstSearchPaths;
    std::vector<std::string> vst3SearchPaths;

    std::unique_ptr<PluginSearchPathEditor> editor;
};
