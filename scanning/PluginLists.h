#pragma once

#include "scanning/PluginList.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <string>

/** The plug-in catalogue: one list of plug-in types, with its blacklist, per architecture name
    ("native", "arm64", "x86_64"), ordered by the names' bytes. The host keeps one (it answers
    "resolvePlugin"); every worker loads its own from the settings when it starts. */
using PluginListsByArchitecture = std::map<std::string, std::unique_ptr<PluginList>>;

/** The lists as their "KNOWNPLUGINS" elements: the form in which a scan hands over its result. */
using PluginListXmlByArchitecture = std::map<std::string, std::unique_ptr<juce::XmlElement>>;

/** The settings key of the stored lists. */
inline constexpr const char* pluginListsSettingKey = "pluginLists";

/** Empties lists, then fills them from the "pluginLists" value of settings. Missing or
    unreadable settings leave the map empty; a child element without a child of its own is
    skipped; a child without "architecture" is kept under the empty name; when two children name
    the same architecture, the first one counts. The tag names play no part. Callers: the host's
    start-up and scan start on the message thread (holding the lists' mutex), and each worker
    once on its server thread with its own map and settings. */
void loadPluginListsFromSettings (PluginListsByArchitecture& lists, const juce::PropertySet& settings);

/** The stored form: a "PluginLists" element with one "PluginListByArchitecture" child per list,
    in key order, each with the attribute "architecture" and the list's "KNOWNPLUGINS" element
    as its only child. */
std::unique_ptr<juce::XmlElement> createPluginListsXml (const PluginListsByArchitecture& lists);

/** Replaces every list by those of a scan's result, in key order. The caller holds the lists'
    mutex throughout, so that a reader never meets a half-built map. */
void replacePluginLists (PluginListsByArchitecture& lists, const PluginListXmlByArchitecture& scanResult);

/** Stores the lists under "pluginLists" and writes the settings file at once; a failed write
    is reported as a "WARNING: " line and changes nothing else. Message thread. */
void storePluginLists (juce::PropertiesFile& settings, const PluginListsByArchitecture& lists);
