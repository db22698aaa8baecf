#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** One file (a VST3 bundle, a VST shell) can hold several plug-in types, while the page names a
    plug-in by its file alone. Which type stands for the file must not depend on the order of a
    plug-in list: a list read back from its XML has its types in reverse order, so the
    catalogue, "resolvePlugin" and a worker would otherwise pick different types of one file,
    and the catalogue would change between two scans of the same plug-ins.

    The rule: the type whose name comes first in byte order; equal names are ordered by unique
    id, then by the deprecated id, then by format name and descriptive name. */
bool isPreferredPluginType (const juce::PluginDescription& candidate, const juce::PluginDescription& other);

/** The type that stands for fileOrIdentifier among types (exact comparison), or none. */
std::optional<juce::PluginDescription> findPluginTypeForFile (const juce::Array<juce::PluginDescription>& types,
                                                              const juce::String& fileOrIdentifier);

/** The type that stands for one file among that file's types (in their list's order), or
    nullptr for none: the same choice as findPluginTypeForFile, without a search of the list. */
const juce::PluginDescription* choosePluginType (const std::vector<const juce::PluginDescription*>& typesOfOneFile);
