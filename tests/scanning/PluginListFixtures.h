/*
 * Builders and comparers for the plug-in list tests. makeType fills every field of a description
 * from a few given ones plus fixed defaults, and makeList adds such types and blacklist entries to
 * a PluginList. describe turns descriptions and lists into text, so two of them can be compared
 * with a single equality check.
 */
#pragma once

#include "scanning/PluginLists.h"

#include "support/TemporarySettings.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace fixtures
{
// Fields left out take the defaults below, so most tests name only a type and its file.
struct TypeFields
{
    const char* name;
    const char* file;
    const char* format = "VST3";
    const char* manufacturer = "Quorvel Test";
    int uniqueId = 1;
};

inline juce::PluginDescription makeType (const TypeFields& fields)
{
    juce::PluginDescription type;
    type.name = juce::String::fromUTF8 (fields.name);
    type.descriptiveName = type.name;
    type.pluginFormatName = fields.format;
    type.category = "Fx";
    type.manufacturerName = juce::String::fromUTF8 (fields.manufacturer);
    type.version = "1.0";
    type.fileOrIdentifier = fields.file;
    type.uniqueId = fields.uniqueId;
    // Kept apart from uniqueId but rising with it: uniqueId 7 gives 1007, so stored XML shows both
    // ids and ordering by either one agrees.
    type.deprecatedUid = fields.uniqueId + 1000;
    type.numInputChannels = 2;
    type.numOutputChannels = 2;
    // Fixed times keep the stored XML identical from run to run.
    type.lastFileModTime = juce::Time (1700000000123);
    type.lastInfoUpdateTime = juce::Time (1700000000456);
    return type;
}

inline std::unique_ptr<PluginList> makeList (std::initializer_list<juce::PluginDescription> types,
                                                        juce::StringArray blacklist = {})
{
    auto list = std::make_unique<PluginList>();

    for (auto& type : types)
        list->addType (type);

    for (auto& entry : blacklist)
        list->addToBlacklist (entry);

    return list;
}

/** Every field the stored XML carries, so that two descriptions compare in full. */
inline juce::String describe (const juce::PluginDescription& type)
{
    return juce::StringArray { type.name, type.descriptiveName, type.pluginFormatName, type.category,
                               type.manufacturerName, type.version, type.fileOrIdentifier,
                               juce::String (type.uniqueId), juce::String (type.deprecatedUid),
                               juce::String ((int) type.isInstrument),
                               juce::String (type.lastFileModTime.toMilliseconds()),
                               juce::String (type.lastInfoUpdateTime.toMilliseconds()),
                               juce::String (type.numInputChannels), juce::String (type.numOutputChannels),
                               juce::String ((int) type.hasSharedContainer), juce::String ((int) type.hasARAExtension) }
        .joinIntoString ("|");
}

/** A list's types (in any order) and blacklist, for comparing lists. */
inline juce::StringArray describe (const PluginList& list)
{
    juce::StringArray lines;

    for (auto& type : list.getTypes())
        lines.add (describe (type));

    // Types are sorted so that a list read back in reverse still compares equal; blacklist lines
    // come after them unsorted, so their order still counts.
    lines.sort (false);

    for (auto& entry : list.getBlacklistedFiles())
        lines.add ("blacklisted " + entry);

    return lines;
}

/** A settings file of its own in a fresh temporary folder, removed afterwards. */
using support::TemporarySettings;
} // namespace fixtures
