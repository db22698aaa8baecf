#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

/** The host's four search-path members, seen together so that the editor and the settings code
    work on them in place. It refers to the host's members and owns nothing.

    For each of VST and VST3: whether the format's default folders are searched, and the user's
    own folders (full paths), in the order the user added them.
*/
struct SearchPathMembers
{
    bool& useVstDefaultSearchPaths;
    bool& useVst3DefaultSearchPaths;
    std::vector<std::string>& vstSearchPaths;
    std::vector<std::string>& vst3SearchPaths;
};

/** The settings key under which the search paths are stored. */
inline constexpr const char* searchPathsSettingKey = "searchPaths";

/** A new element named tag with one "Elem" child per entry, in order, each holding the entry in
    its attribute "v". */
std::unique_ptr<juce::XmlElement> stringListToXml (const std::string& tag, const std::vector<std::string>& list);

/** The stored form of the search paths: "SearchPathSettings" with both flags as "1" or "0" and the
    two folder lists as children "vstSearchPaths" and "vst3SearchPaths". */
std::unique_ptr<juce::XmlElement> searchPathSettingsToXml (const SearchPathMembers& searchPaths);

/** Reads a stored "SearchPathSettings" element into the members. With no element (nothing
    stored, or a value that was not XML) the members keep what they hold.

    A flag is on when its attribute's first non-blank character is 1, t, T, y or Y, and off when
    the attribute says anything else or is missing. The child "vstSearchPaths" fills the VST
    list and any other child the VST3 list; every grandchild gives one folder, its attribute "v"
    (empty when missing). */
void readSearchPathSettings (const juce::XmlElement* stored, SearchPathMembers searchPaths);

/** The folders a scan of this format searches before it drops folders that do not exist: for
    VST and VST3 the default folders (getDefaultPluginFolders) when their flag is on, then the
    user's folders in order; for any other format its default folders. Message thread, like
    every user of the members. */
juce::FileSearchPath foldersToScan (juce::AudioPluginFormat& format, const SearchPathMembers& searchPaths);
