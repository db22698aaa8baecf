#include "host/Settings.h"

#include "scanning/SettingsFileSaving.h"

#include <cstdlib>

namespace
{
constexpr const char* applicationName = "Quorvel Derido";
} // namespace

juce::File getSettingsFolder()
{
    const auto* configHome = std::getenv ("XDG_CONFIG_HOME");

    // Relative values are invalid and are ignored.
    auto base = configHome != nullptr && juce::File::isAbsolutePath (configHome)
              ? juce::File (configHome)
              : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");

    return base.getChildFile (applicationName);
}

juce::PropertiesFile::Options createSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "settings";
    // The framework puts the file under the home folder unless folderName is absolute.
    options.folderName = getSettingsFolder().getFullPathName();
    options.osxLibrarySubFolder = "Preferences";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = settingsSaveDelayMs;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<juce::ApplicationProperties> createApplicationProperties()
{
    auto properties = std::make_unique<juce::ApplicationProperties>();
    properties->setStorageParameters (createSettingsOptions());
    properties->getUserSettings()->setFallbackPropertySet (nullptr);
    return properties;
}

bool saveSettingsNow (juce::ApplicationProperties& properties)
{
    auto* settings = properties.getUserSettings();
    return settings == nullptr || saveSettingsIfNeeded (*settings);
}

SettingsSaveReporter::SettingsSaveReporter (juce::PropertiesFile& s, int delay)
    : settings (s), delayMs (delay)
{
    settings.addChangeListener (this);
}

SettingsSaveReporter::~SettingsSaveReporter()
{
    settings.removeChangeListener (this);
}

void SettingsSaveReporter::changeListenerCallback (juce::ChangeBroadcaster*)
{
    startTimer (delayMs);
}

void SettingsSaveReporter::timerCallback()
{
    stopTimer();
    saveSettingsIfNeeded (settings);
}
