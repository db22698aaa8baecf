/*
 * Flushes a JUCE properties file when it has changes, and logs one warning naming the file when
 * that write fails.
 */
#include "process/SettingsFileSaving.h"

#include "platform/Diagnostics.h"

bool saveSettingsIfNeeded (juce::PropertiesFile& settings)
{
    if (settings.saveIfNeeded())
        return true;

    platform::logLine ("WARNING: Could not save the settings file ", settings.getFile().getFullPathName());
    return false;
}
