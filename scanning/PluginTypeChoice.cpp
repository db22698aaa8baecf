/*
 * Picks the one type that stands for a plug-in file by a fixed order of its fields, so the choice
 * never depends on list order. findPluginTypeForFile searches a whole list and choosePluginType
 * only one file's types; both keep the preferred type seen so far.
 */
#include "scanning/PluginTypeChoice.h"

bool isPreferredPluginType (const juce::PluginDescription& candidate, const juce::PluginDescription& other)
{
    // juce::String::compare orders by code point, which is the byte order of the UTF-8 texts.
    if (auto order = candidate.name.compare (other.name); order != 0)
        return order < 0;

    // Example: for equal names with unique ids 5 and 9, the type with 5 is preferred.
    if (candidate.uniqueId != other.uniqueId)
        return candidate.uniqueId < other.uniqueId;

    if (candidate.deprecatedUid != other.deprecatedUid)
        return candidate.deprecatedUid < other.deprecatedUid;

    if (auto order = candidate.pluginFormatName.compare (other.pluginFormatName); order != 0)
        return order < 0;

    // When every field is equal, neither type is preferred, so the one met first stays chosen.
    return candidate.descriptiveName.compare (other.descriptiveName) < 0;
}

std::optional<juce::PluginDescription> findPluginTypeForFile (const juce::Array<juce::PluginDescription>& types,
                                                              const juce::String& fileOrIdentifier)
{
    const juce::PluginDescription* chosen = nullptr;

    for (auto& type : types)
        if (type.fileOrIdentifier == fileOrIdentifier && (chosen == nullptr || isPreferredPluginType (type, *chosen)))
            chosen = &type;

    if (chosen == nullptr)
        return std::nullopt;

    // This is a copy, since chosen points into types.
    return *chosen;
}

const juce::PluginDescription* choosePluginType (const std::vector<const juce::PluginDescription*>& typesOfOneFile)
{
    const juce::PluginDescription* chosen = nullptr;

    for (const auto* type : typesOfOneFile)
        if (chosen == nullptr || isPreferredPluginType (*type, *chosen))
            chosen = type;

    return chosen;
}
