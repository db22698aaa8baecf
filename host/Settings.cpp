#include "host/Settings.h"

#include "platform/Diagnostics.h"
#include "platform/FileDescriptor.h"
#include "process/SettingsFileSaving.h"
#include "protocol/XmlSafety.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>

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

namespace
{
enum class FileLook
{
    absent,
    safe,
    unsafe
};

// Opened without waiting: a FIFO in the file's place opens at once, and is then refused.
FileLook lookAtSettingsFile (const juce::File& file)
{
    const platform::FileDescriptor descriptor (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));

    // No file, or no folder for one (a file in the folder's place makes saving fail, and says so).
    if (! descriptor.isValid())
        return errno == ENOENT || errno == ENOTDIR ? FileLook::absent : FileLook::unsafe;

    struct stat status {};

    if (::fstat (descriptor.get(), &status) != 0 || ! S_ISREG (status.st_mode)
        || static_cast<std::size_t> (status.st_size) > maxSettingsFileBytes)
        return FileLook::unsafe;

    std::string bytes;
    char chunk[65536];

    for (;;)
    {
        const auto count = ::read (descriptor.get(), chunk, sizeof (chunk));

        if (count < 0 && errno == EINTR)
            continue;

        if (count < 0)
            return FileLook::unsafe;

        if (count == 0)
            break;

        // The file may have grown since it was measured.
        if (bytes.size() + static_cast<std::size_t> (count) > maxSettingsFileBytes)
            return FileLook::unsafe;

        bytes.append (chunk, static_cast<std::size_t> (count));
    }

    return XmlSafety::isSafe (bytes, XmlSafety::Source::file) ? FileLook::safe : FileLook::unsafe;
}

bool isRegularFile (const juce::File& file)
{
    struct stat status {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG (status.st_mode);
}

/** Moves the file aside, or copies it there when it cannot be moved, with a "WARNING: " line
    either way. Copying is tried for a regular file only: a FIFO would keep the copy waiting.
    True when the file's content is now kept aside. */
bool keepUnreadableFileAside (const juce::File& file)
{
    const auto aside = setAsideFileFor (file);

    if (! file.moveFileTo (aside) && ! (isRegularFile (file) && file.copyFileTo (aside)))
    {
        platform::logLine ("WARNING: The settings file ", file.getFullPathName(), " cannot be read, and it could not be"
                           " kept as ", aside.getFullPathName(), "; starting from empty settings");
        return false;
    }

    platform::logLine ("WARNING: The settings file ", file.getFullPathName(), " cannot be read; it was kept as ",
                       aside.getFullPathName(), ", and the settings start empty");
    return true;
}

// The framework parses every value again when it saves the file, to store XML values as
// elements; a value without "<" is never taken for XML.
bool holdsOnlySafeValues (juce::PropertiesFile& settings)
{
    for (const auto& value : settings.getAllProperties().getAllValues())
        if (value.containsChar ('<') && ! XmlSafety::isSafe (value.toRawUTF8()))
            return false;

    return true;
}
} // namespace

bool setAsideUnsafeSettingsFile (const juce::File& settingsFile)
{
    if (lookAtSettingsFile (settingsFile) != FileLook::unsafe)
        return true;

    // A copy kept aside is not enough here: the framework would still read the file itself.
    if (keepUnreadableFileAside (settingsFile) && settingsFile.exists())
        settingsFile.deleteFile();

    if (settingsFile.exists())
        return false;

    // Written at once as an empty, readable file, as recoverSettingsFile does.
    juce::PropertiesFile emptySettings (settingsFile, createSettingsOptions());
    emptySettings.setNeedsToBeSaved (true);
    saveSettingsIfNeeded (emptySettings);
    return true;
}

void recoverSettingsFile (juce::PropertiesFile& settings)
{
    const auto file = settings.getFile();
    removeTemporaryFilesOfKilledSaves (file);

    if (settings.isValidFile() && holdsOnlySafeValues (settings))
        return;

    // Empty, as the warning says; reading again would add to the values already read, and the
    // framework could not save those that are unsafe.
    settings.getAllProperties().clear();

    if (! keepUnreadableFileAside (file))
        return;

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
