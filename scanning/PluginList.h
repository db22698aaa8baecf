#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <set>
#include <vector>

/** The plug-in types of one architecture and its blacklist, held as JUCE's KnownPluginList
    holds them (the same order, the same duplicates rule, the same "KNOWNPLUGINS" XML), but with
    the types of each file found without a search of the whole list: adding a type, asking
    whether a file is listed or blacklisted and reading a list back from its XML take a time
    that does not grow with the list. Catalogues of thousands of plug-ins stay fast to scan,
    store and answer.

    Not thread-safe: its users hold their own lock. */
class PluginList
{
public:
    PluginList() = default;

    /** As KnownPluginList::addType: a type that duplicates one of the list (the same file and
        the same two ids) takes that one's place; any other type goes first. True when the type
        was new. */
    bool addType (const juce::PluginDescription& type);

    /** As KnownPluginList::addToBlacklist: added at the end unless it is there already. */
    void addToBlacklist (const juce::String& fileOrIdentifier);

    bool isBlacklisted (const juce::String& fileOrIdentifier) const;

    /** Every type, in the list's order (the newest first). */
    juce::Array<juce::PluginDescription> getTypes() const;

    int getNumTypes() const noexcept { return (int) types.size(); }

    /** The types of one file, in the list's order; none for a file the list does not hold. */
    std::vector<const juce::PluginDescription*> getTypesForFile (const juce::String& fileOrIdentifier) const;

    /** Each file the list holds types of, in ascending order of its text (by code point, which
        is the byte order of its UTF-8), with its types in the list's order. */
    template <typename Function>
    void forEachFile (Function&& function) const
    {
        for (auto& [file, indices] : typesByFile)
            function (file, typesInListOrder (indices));
    }

    const juce::StringArray& getBlacklistedFiles() const noexcept { return blacklist; }

    /** JUCE's list element "KNOWNPLUGINS": one "PLUGIN" per type in the list's order, then one
        "BLACKLISTED" per blacklist entry; the same text that KnownPluginList::createXml gives. */
    std::unique_ptr<juce::XmlElement> createXml() const;

    /** Empties the list and fills it from a "KNOWNPLUGINS" element, as
        KnownPluginList::recreateFromXml does: each "PLUGIN" in document order is added (so the
        list holds them in reverse), each "BLACKLISTED" is appended as it stands; an element of
        another name leaves the list empty. */
    void recreateFromXml (const juce::XmlElement& xml);

private:
    struct CompareFiles
    {
        bool operator() (const juce::String& a, const juce::String& b) const noexcept { return a.compare (b) < 0; }
    };

    std::vector<const juce::PluginDescription*> typesInListOrder (const std::vector<std::size_t>& indices) const;

    // In the order they were first added: the list's order is the reverse.
    std::vector<juce::PluginDescription> types;
    std::map<juce::String, std::vector<std::size_t>, CompareFiles> typesByFile;
    juce::StringArray blacklist;
    std::set<juce::String, CompareFiles> blacklisted;
};
