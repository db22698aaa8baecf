/*
 * Converts the per-architecture plug-in lists to and from their stored XML, and replaces them with
 * a scan's result. loadPluginListsFromSettings parses the settings' text and rebuilds one
 * PluginList from each child's first element. createPluginListsXml builds the reverse form, which
 * storePluginLists writes under the settings key before the settings file is saved.
 */
#include "scanning/PluginLists.h"

#include "process/SettingsFileSaving.h"
#include "protocol/XmlSafety.h"

namespace
{
constexpr const char* listsTag = "PluginLists";
constexpr const char* listTag = "PluginListByArchitecture";
constexpr const char* architectureAttribute = "architecture";
} // namespace

void loadPluginListsFromSettings (PluginListsByArchitecture& lists, const juce::PropertySet& settings)
{
    lists.clear();

    const auto root = XmlSafety::parseString (settings.getValue (pluginListsSettingKey));

    if (root == nullptr)
        return;

    for (auto* child : root->getChildIterator())
    {
        // The list's "KNOWNPLUGINS" element is taken as the child's first element, whatever its
        // tag; a child with none is skipped.
        auto* listXml = child->getFirstChildElement();

        if (listXml == nullptr)
            continue;

        const auto architecture = child->getStringAttribute (architectureAttribute).toStdString();

        // For a repeated architecture the first child is kept, and the later list is never parsed.
        if (lists.count (architecture) != 0)
            continue;

        auto list = std::make_unique<PluginList>();
        list->recreateFromXml (*listXml);
        lists.emplace (architecture, std::move (list));
    }
}

std::unique_ptr<juce::XmlElement> createPluginListsXml (const PluginListsByArchitecture& lists)
{
    auto root = std::make_unique<juce::XmlElement> (listsTag);

    for (auto& [architecture, list] : lists)
    {
        auto* child = root->createNewChildElement (listTag);
        child->setAttribute (architectureAttribute, juce::String (architecture));
        // release() gives the new element to the child, which owns it from then on.
        child->addChildElement (list->createXml().release());
    }

    return root;
}

void replacePluginLists (PluginListsByArchitecture& lists, const PluginListXmlByArchitecture& scanResult)
{
    lists.clear();

    for (auto& [architecture, listXml] : scanResult)
    {
        auto list = std::make_unique<PluginList>();

        // An architecture whose XML is null still gets an empty list, so it stays in the map.
        if (listXml != nullptr)
            list->recreateFromXml (*listXml);

        lists.emplace (architecture, std::move (list));
    }
}

void storePluginLists (juce::PropertiesFile& settings, const PluginListsByArchitecture& lists)
{
    const auto xml = createPluginListsXml (lists);
    settings.setValue (pluginListsSettingKey, xml.get());
    saveSettingsIfNeeded (settings);
}
