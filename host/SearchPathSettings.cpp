/*
 * Converts the host's VST and VST3 search-path settings to and from a settings XML element, and
 * turns them into the folders a plug-in scan searches. searchPathSettingsToXml writes both flags
 * and both lists through stringListToXml. readSearchPathSettings reads that form back through
 * readFolderList, writing through the references in SearchPathMembers. foldersToScan combines the
 * default folders, when the format's flag asks for them, with the user's absolute folders.
 */
#include "host/SearchPathSettings.h"

#include "scanning/DefaultPluginFolders.h"

namespace
{
constexpr const char* rootTag = "SearchPathSettings";
constexpr const char* vstListTag = "vstSearchPaths";
constexpr const char* vst3ListTag = "vst3SearchPaths";
constexpr const char* entryTag = "Elem";
constexpr const char* entryValueAttribute = "v";
constexpr const char* useVstDefaultsAttribute = "useVstDefaultSearchPaths";
constexpr const char* useVst3DefaultsAttribute = "useVst3DefaultSearchPaths";

// Appends to folders without clearing it, so the caller decides whether earlier entries stay; an
// entry without the attribute adds an empty string.
void readFolderList (const juce::XmlElement& list, std::vector<std::string>& folders)
{
    for (auto* entry : list.getChildIterator())
        if (! entry->isTextElement())
            folders.push_back (entry->getStringAttribute (entryValueAttribute).toStdString());
}

// Keeps the user's order; an empty string is not absolute and is skipped like any relative entry.
void addFolders (juce::FileSearchPath& path, const std::vector<std::string>& folders)
{
    for (const auto& folder : folders)
    {
        // A relative entry would be taken against whatever the working folder happens to be.
        if (juce::File::isAbsolutePath (folder))
            path.add (juce::File (folder));
    }
}
} // namespace

std::unique_ptr<juce::XmlElement> stringListToXml (const std::string& tag, const std::vector<std::string>& list)
{
    auto element = std::make_unique<juce::XmlElement> (juce::String (tag));

    for (const auto& entry : list)
        element->createNewChildElement (entryTag)->setAttribute (entryValueAttribute, juce::String::fromUTF8 (entry.data(), (int) entry.size()));

    return element;
}

std::unique_ptr<juce::XmlElement> searchPathSettingsToXml (const SearchPathMembers& searchPaths)
{
    auto settings = std::make_unique<juce::XmlElement> (rootTag);
    settings->setAttribute (useVstDefaultsAttribute, searchPaths.useVstDefaultSearchPaths ? 1 : 0);
    settings->setAttribute (useVst3DefaultsAttribute, searchPaths.useVst3DefaultSearchPaths ? 1 : 0);
    // release() hands ownership of the child to settings, which deletes it along with itself.
    settings->addChildElement (stringListToXml (vstListTag, searchPaths.vstSearchPaths).release());
    settings->addChildElement (stringListToXml (vst3ListTag, searchPaths.vst3SearchPaths).release());
    return settings;
}

// Taking the struct by value still writes to the host's members, since it holds only references.
void readSearchPathSettings (const juce::XmlElement* stored, SearchPathMembers searchPaths)
{
    if (stored == nullptr)
        return;

    searchPaths.useVstDefaultSearchPaths = stored->getBoolAttribute (useVstDefaultsAttribute, false);
    searchPaths.useVst3DefaultSearchPaths = stored->getBoolAttribute (useVst3DefaultsAttribute, false);
    // Cleared so that the stored lists replace the current ones; two children with the VST tag
    // would both add to the VST list.
    searchPaths.vstSearchPaths.clear();
    searchPaths.vst3SearchPaths.clear();

    for (auto* list : stored->getChildIterator())
    {
        if (list->isTextElement())
            continue;

        // Tag names compare case-sensitively: any other child, "VstSearchPaths" too, is VST3's.
        auto& folders = list->getTagName() == vstListTag ? searchPaths.vstSearchPaths : searchPaths.vst3SearchPaths;
        readFolderList (*list, folders);
    }
}

juce::FileSearchPath foldersToScan (juce::AudioPluginFormat& format, const SearchPathMembers& searchPaths)
{
    const auto name = format.getName();

    if (name != "VST" && name != "VST3")
        return getDefaultPluginFolders (format);

    const auto isVst = name == "VST";
    const auto useDefaults = isVst ? searchPaths.useVstDefaultSearchPaths : searchPaths.useVst3DefaultSearchPaths;
    const auto& userFolders = isVst ? searchPaths.vstSearchPaths : searchPaths.vst3SearchPaths;

    juce::FileSearchPath path;

    // With the flag off the path starts empty: for VST3 with the folders "/opt/vst3" and
    // "plugins", the result holds only /opt/vst3.
    if (useDefaults)
        path = getDefaultPluginFolders (format);

    addFolders (path, userFolders);
    return path;
}
