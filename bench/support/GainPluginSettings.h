#pragma once

#include "scanning/PluginLists.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <stdexcept>

/** Settings in a new temporary configuration folder (named from folderPrefix) whose plug-in list
    holds the gain plug-in at gainPluginPath; XDG_CONFIG_HOME names the folder, so a host or
    worker started afterwards reads them. Returns the folder, for the caller to delete. */
inline juce::File writeGainPluginSettings (const char* folderPrefix, const char* gainPluginPath)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (folderPrefix, "");
    const auto settingsFolder = folder.getChildFile ("Quorvel Derido");
    settingsFolder.createDirectory();
    ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, gainPluginPath);

    if (found.isEmpty())
        throw std::runtime_error ("the gain plug-in was not found");

    PluginListsByArchitecture lists;
    lists["native"] = std::make_unique<PluginList>();
    lists["native"]->addType (*found.getFirst());

    juce::PropertiesFile::Options options;
    options.applicationName = "Quorvel Derido";
    options.filenameSuffix = "settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile settings (settingsFolder.getChildFile ("Quorvel Derido.settings"), options);
    settings.setValue (pluginListsSettingKey, createPluginListsXml (lists).get());
    settings.save();
    return folder;
}
