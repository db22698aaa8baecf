#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Writes the settings file now if it has unsaved changes. A failure is never passed over: it
    is reported on standard error as one "WARNING: " line naming the file, because the trust
    decisions, search paths and plug-in lists in it would otherwise be lost without a word.
    Returns false when the file could not be written. Call it on the message thread. */
bool saveSettingsIfNeeded (juce::PropertiesFile& settings);
