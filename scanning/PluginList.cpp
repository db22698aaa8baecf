/*
 * Keeps the plug-in types in a vector in the order they were first added, with a map from
 * fileOrIdentifier to their indices and a set beside the blacklist array, so that lookups by file
 * need no walk through the list. getTypes, getTypesForFile and createXml present the newest type
 * first, and recreateFromXml empties all four containers and refills them, adding types through
 * addType.
 */
#include "scanning/PluginList.h"

namespace
{
constexpr const char* listTag = "KNOWNPLUGINS";
constexpr const char* blacklistTag = "BLACKLISTED";
constexpr const char* blacklistIdAttribute = "id";
} // namespace

bool PluginList::addType (const juce::PluginDescription& type)
{
    auto& indices = typesByFile[type.fileOrIdentifier];

    for (const auto index : indices)
    {
        // A duplicate overwrites the stored type at its old index, so its place in the list order
        // and every index held in typesByFile stay valid; false tells the caller that nothing new
        // was added.
        if (types[index].isDuplicateOf (type))
        {
            types[index] = type;
            return false;
        }
    }

    indices.push_back (types.size());
    types.push_back (type);
    return true;
}

void PluginList::addToBlacklist (const juce::String& fileOrIdentifier)
{
    // The set rejects a repeat, so the array keeps each entry once, in the order in which it was
    // first blacklisted.
    if (blacklisted.insert (fileOrIdentifier).second)
        blacklist.add (fileOrIdentifier);
}

bool PluginList::isBlacklisted (const juce::String& fileOrIdentifier) const
{
    return blacklisted.count (fileOrIdentifier) != 0;
}

juce::Array<juce::PluginDescription> PluginList::getTypes() const
{
    juce::Array<juce::PluginDescription> inListOrder;
    inListOrder.ensureStorageAllocated ((int) types.size());

    for (auto type = types.rbegin(); type != types.rend(); ++type)
        inListOrder.add (*type);

    return inListOrder;
}

std::vector<const juce::PluginDescription*> PluginList::getTypesForFile (const juce::String& fileOrIdentifier) const
{
    const auto file = typesByFile.find (fileOrIdentifier);

    if (file == typesByFile.end())
        return {};

    return typesInListOrder (file->second);
}

std::vector<const juce::PluginDescription*> PluginList::typesInListOrder (const std::vector<std::size_t>& indices) const
{
    std::vector<const juce::PluginDescription*> result;
    result.reserve (indices.size());

    // Indices grow in the order of adding, so the newest comes last.
    for (auto index = indices.rbegin(); index != indices.rend(); ++index)
        result.push_back (&types[*index]);

    return result;
}

std::unique_ptr<juce::XmlElement> PluginList::createXml() const
{
    auto xml = std::make_unique<juce::XmlElement> (listTag);

    // Prepending in the order of adding puts the newest first, as the list's order has it.
    for (auto& type : types)
        xml->prependChildElement (type.createXml().release());

    for (auto& entry : blacklist)
        xml->createNewChildElement (blacklistTag)->setAttribute (blacklistIdAttribute, entry);

    return xml;
}

void PluginList::recreateFromXml (const juce::XmlElement& xml)
{
    // All four containers are cleared before the tag is checked, so XML with another root tag
    // leaves an empty list.
    types.clear();
    typesByFile.clear();
    blacklist.clear();
    blacklisted.clear();

    if (! xml.hasTagName (listTag))
        return;

    for (auto* element : xml.getChildIterator())
    {
        juce::PluginDescription type;

        if (element->hasTagName (blacklistTag))
        {
            const auto entry = element->getStringAttribute (blacklistIdAttribute);
            blacklist.add (entry);
            blacklisted.insert (entry);
        }
        else if (type.loadFromXml (*element))
        {
            addType (type);
        }
    }
}
