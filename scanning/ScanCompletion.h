#pragma once

#include "scanning/PluginLists.h"

#include <mutex>
#include <string>

/** The end of a successful scan, on the host's message thread: replaces the host's lists with
    the scan's result (holding listsMutex while the map is rebuilt, so that "resolvePlugin" on
    the server thread never meets a half-built map), stores them in the settings and writes the
    file at once, and returns the text of the catalogue message for the connection that asked.
    A settings file that cannot be written is reported and changes nothing else. */
std::string applyScanResult (PluginListsByArchitecture& lists,
                             std::mutex& listsMutex,
                             juce::PropertiesFile& settings,
                             const PluginListXmlByArchitecture& scanResult);
