#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace support
{

/** A plug-in format that knows one in-memory plug-in by a fixed identifier and never scans, so
    that tests can create a fake plug-in through JUCE's real, asynchronous creation path.
    Subclasses make the instance in createPluginInstance. */
class InMemoryPluginFormat : public juce::AudioPluginFormat
{
public:
    InMemoryPluginFormat (juce::String formatNameToUse, juce::String identifierToUse)
        : formatName (std::move (formatNameToUse)), identifier (std::move (identifierToUse)) {}

    juce::String getName() const override { return formatName; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String& file) override { return file == identifier; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& id) override { return id; }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }

private:
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

    const juce::String formatName;
    const juce::String identifier;
};

} // namespace support
