#pragma once

#include "support/TemporaryFolder.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace support
{

/** A settings file opened as the host opens its own (XML), at a path the test names. */
inline std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Quorvel Derido";
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

/** The host's settings file, "Quorvel Derido.settings", in a fresh temporary folder that is
    removed with this object. */
class TemporarySettings
{
public:
    TemporarySettings()
    {
        // A settings object saves through a timer, which needs the message manager.
        juce::MessageManager::getInstance();
    }

    TemporarySettings (const TemporarySettings&) = delete;
    TemporarySettings& operator= (const TemporarySettings&) = delete;

    /** The options the host uses, with this folder in place of the user's. */
    juce::PropertiesFile::Options options() const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Quorvel Derido";
        options.filenameSuffix = "settings";
        options.folderName = folder.getFullPathName();
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = 3000;
        return options;
    }

    /** Application properties whose user settings are this file, as a host would hold them. */
    std::unique_ptr<juce::ApplicationProperties> makeApplicationProperties() const
    {
        auto properties = std::make_unique<juce::ApplicationProperties>();
        properties->setStorageParameters (options());
        return properties;
    }

    std::unique_ptr<juce::PropertiesFile> open (const juce::File& file) const { return openSettingsFile (file); }
    std::unique_ptr<juce::PropertiesFile> open() const { return open (getFile()); }

    juce::File getFile() const { return folder.getChildFile ("Quorvel Derido.settings"); }
    juce::File getFolder() const { return folder; }

private:
    // Made and claimed in one step: tests that run at once never share a folder.
    const TemporaryFolder temporary { "derido-settings-test" };
    const juce::File folder { temporary.path().string() };
};

} // namespace support
