/*
 * Builds the catalogue that the page receives from the scan's per-architecture plug-in lists.
 * makePluginListMessage merges the files of every list into one PluginInfo record per
 * fileOrIdentifier, and encodePluginListMessage turns each record into a JSON object through
 * encodePluginInfo, then writes the whole catalogue as one compact text.
 */
#include "scanning/PluginCatalogue.h"

#include "process/ChildProcessArguments.h"
#include "scanning/PluginTypeChoice.h"

#include <map>

PluginInfo makePluginInfo (const juce::PluginDescription& type, const juce::String& architecture)
{
    return { type.name,
             type.descriptiveName,
             type.pluginFormatName,
             type.manufacturerName,
             type.version,
             type.fileOrIdentifier,
             type.isInstrument,
             type.numInputChannels,
             type.numOutputChannels,
             architecture };
}

nlohmann::json encodePluginInfo (const PluginInfo& info)
{
    nlohmann::json object = nlohmann::json::object();
    object["name"] = info.name.toStdString();
    object["descriptiveName"] = info.descriptiveName.toStdString();
    object["pluginFormatName"] = info.pluginFormatName.toStdString();
    object["manufacturerName"] = info.manufacturerName.toStdString();
    object["version"] = info.version.toStdString();
    object["fileOrIdentifier"] = info.fileOrIdentifier.toStdString();
    object["isInstrument"] = info.isInstrument;
    object["numInputChannels"] = info.numInputChannels;
    object["numOutputChannels"] = info.numOutputChannels;
    object["architecture"] = info.architecture.toStdString();
    return object;
}

PluginListMessage makePluginListMessage (const PluginListsByArchitecture& lists)
{
    // Keyed by the std::string of fileOrIdentifier, so the records leave the map in byte order of
    // the file, not in the order of any list.
    std::map<std::string, PluginInfo> records;

    for (auto& [architecture, list] : lists)
    {
        const auto architectureName = juce::String (architecture);

        list->forEachFile ([&] (const juce::String& fileOrIdentifier, const std::vector<const juce::PluginDescription*>& types)
        {
            auto key = fileOrIdentifier.toStdString();
            const auto existing = records.find (key);

            // A record taken from the native list is never replaced, and any other record is
            // overwritten by a later list. With lists visited as A, native, B, a file in all three
            // keeps native's record, while a file only in A and B keeps B's.
            if (existing != records.end() && existing->second.architecture == nativeArchitecture)
                return;

            records.insert_or_assign (std::move (key), makePluginInfo (*choosePluginType (types), architectureName));
        });
    }

    PluginListMessage message;
    // Reserving the record count lets the moves below fill the vector without reallocating.
    message.plugins.reserve (records.size());

    for (auto& [key, info] : records)
        message.plugins.push_back (std::move (info));

    return message;
}

std::string encodePluginListMessage (const PluginListMessage& message)
{
    auto plugins = nlohmann::json::array();

    for (auto& info : message.plugins)
        plugins.push_back (encodePluginInfo (info));

    const nlohmann::json object { { "plugins", std::move (plugins) } };

    // A plug-in's name with broken UTF-8 must not cost the page its whole catalogue.
    return object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
