#include "process/SettingsFileSaving.h"

#include <iostream>

bool saveSettingsIfNeeded (juce::PropertiesFile& settings)
{
    if (settings.saveIfNeeded())
        return true;

    std::cerr << "WARNING: Could not save the settings file " << settings.getFile().getFullPathName() << std::endl;
    return false;
}
