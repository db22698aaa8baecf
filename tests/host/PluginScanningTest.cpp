/*
 * Checks that plug-in scanning on Linux offers only the "native" architecture. The settings live
 * in a temporary folder, no folder is given to scan, and work for the message thread goes to a
 * local task list.
 */
#include "host/PluginScanning.h"

#include "support/TemporarySettings.h"

#include <gtest/gtest.h>

namespace
{

TEST (PluginScanning, OnlyNativeChildrenExistOnLinux)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const support::TemporarySettings settings;
    const auto applicationProperties = settings.makeApplicationProperties();
    MessageThreadTasks tasks;

    // The search-path callback returns an empty path, so no real folder matters here. Only the
    // list of architectures is read.
    const PluginScanning scanning ({ .settings = *applicationProperties,
                                     .foldersToScan = [] (juce::AudioPluginFormat&) { return juce::FileSearchPath(); },
                                     .postToMessageThread = tasks.poster() });

    EXPECT_EQ (scanning.getArchitectures(), (std::list<std::string> { "native" }));
}

} // namespace
