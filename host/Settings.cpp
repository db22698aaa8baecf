#include "host/Settings.h"

#include "platform/Diagnostics.h"
#include "process/SettingsFileSaving.h"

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

namespace
{
// The framework writes the file through a temporary sibling named "<name>_temp<hex>.<suffix>"
// and renames it over the file; a process killed in between leaves it behind.
void removeTemporaryFilesOfKilledSaves (const juce::File& settingsFile)
{
    const auto pattern = settingsFile.getFileNameWithoutExtension() + "_temp*" + settingsFile.getFileExtension();

    for (const auto& leftover : settingsFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, pattern))
        leftover.deleteFile();
}

// "<name>.unreadable", or "<name>.unreadable.2" and so on: an earlier file kept aside stays.
juce::File setAsideFileFor (const juce::File& settingsFile)
{
    const auto name = settingsFile.getFileName() + ".unreadable";
    auto aside = settingsFile.getSiblingFile (name);

    for (int number = 2; aside.exists(); ++number)
        aside = settingsFile.getSiblingFile (name + "." + juce::String (number));

    return aside;
}
} // namespace

void recoverSettingsFile (juce::PropertiesFile& settings)
{
    const auto file = settings.getFile();
    removeTemporaryFilesOfKilledSaves (file);

    if (settings.isValidFile())
        return;

    const auto aside = setAsideFileFor (file);

    if (! file.moveFileTo (aside) && ! file.copyFileTo (aside))
    {
        platform::logLine ("WARNING: The settings file ", file.getFullPathName(), " cannot be read, and it could not be"
                           " kept as ", aside.getFullPathName(), "; starting from empty settings");
        return;
    }

    platform::logLine ("WARNING: The settings file ", file.getFullPathName(), " cannot be read; it was kept as ",
                       aside.getFullPathName(), ", and the settings start empty");

    // Read again from the missing file: readable, and empty.
    settings.reload();
    settings.setNeedsToBeSaved (true);
    saveSettingsIfNeeded (settings);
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
