#pragma once

#include "scanning/PluginLists.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/** The catalogue record of one plug-in type, as the page sees it. */
struct PluginInfo
{
    juce::String name;
    juce::String descriptiveName;
    juce::String pluginFormatName;
    juce::String manufacturerName;
    juce::String version;
    juce::String fileOrIdentifier;
    bool isInstrument = false;
    int numInputChannels = 0;
    int numOutputChannels = 0;
    juce::String architecture;   // the name of the list the type came from
};

/** The record of a type found in the list of an architecture. */
PluginInfo makePluginInfo (const juce::PluginDescription& type, const juce::String& architecture);

/** A record as a JSON object, one member per field named like it; the object keeps its members
    in byte order of their names. */
nlohmann::json encodePluginInfo (const PluginInfo& info);

/** The catalogue that ends a scan: {"plugins":[...]}, one record per distinct fileOrIdentifier,
    in byte order of fileOrIdentifier. */
struct PluginListMessage
{
    std::vector<PluginInfo> plugins;
};

/** Merges the lists into one catalogue. A file the "native" list holds is described from that
    list; among other lists the last one in key order wins. Within one list, the type that
    stands for a file of several types is the one findPluginTypeForFile picks. */
PluginListMessage makePluginListMessage (const PluginListsByArchitecture& lists);

/** Compact JSON text (no blanks, keys in byte order) of the catalogue message. */
std::string encodePluginListMessage (const PluginListMessage& message);
