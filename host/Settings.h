#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <memory>

/** The settings file: "$XDG_CONFIG_HOME/Quorvel Derido/Quorvel Derido.settings" (~/.config when
    the variable is unset, empty or not an absolute path), the framework's XML properties format,
    saved 3000 ms after a change. It holds the keys "trustStore", "searchPaths" and
    "pluginLists"; the host writes it, workers only read it. */

inline constexpr int settingsSaveDelayMs = 3000;

/** The folder of the settings file, from the environment at the time of the call. */
juce::File getSettingsFolder();

/** The options of the settings file. */
juce::PropertiesFile::Options createSettingsOptions();

/** The application's settings, opened at once. The framework would consult an all-users file
    for keys the user's file lacks; on this system that would be the user's own file as it was
    when opened, so a removed key would come back. The settings therefore have no fallback. */
std::unique_ptr<juce::ApplicationProperties> createApplicationProperties();

/** The largest settings file the host reads; far above the plug-in lists of a large studio. */
inline constexpr std::size_t maxSettingsFileBytes = 64 * 1024 * 1024;

/** The host's look at its settings file before the framework reads it, which it does when the
    settings are opened. A file the framework's reader could not take safely is moved aside as
    recoverSettingsFile does it, with the same "WARNING: " line: one that is not a regular file
    (a FIFO would keep the reader waiting for ever), cannot be read, is larger than
    maxSettingsFileBytes, or is not XML of the strict form XmlSafety accepts (the reader would
    crash, loop or read past its buffer on some of the rest). False when such a file could
    not be moved aside and is still there. */
bool setAsideUnsafeSettingsFile (const juce::File& settingsFile);

/** The host's look at its opened settings, before anything reads them. An existing file the
    framework could not read (broken or cut-short XML, no read access), or one holding a value
    that the framework would parse again as unsafe XML when it saves, is moved aside under a
    name ending in ".unreadable" (then ".unreadable.2" and so on), so that the next save cannot
    overwrite the trust decisions and search paths it may still hold; a "WARNING: " line names
    both paths, and the settings start empty, written at once as a readable file. The
    temporary files of a save that was killed half-way are removed. */
void recoverSettingsFile (juce::PropertiesFile& settings);

/** Writes pending changes now (at quit, before a fast exit would skip the framework's own save);
    a failure is reported as a "WARNING: " line. False when the file could not be written. */
bool saveSettingsNow (juce::ApplicationProperties& properties);

/** Watches the user settings and, settingsSaveDelayMs after a change, makes sure they were
    written, reporting a failed write as a "WARNING: " line. The framework's own delayed save
    ignores its result. Lives on the message thread, as long as the settings do. */
class SettingsSaveReporter final : private juce::ChangeListener,
                                   private juce::Timer
{
public:
    explicit SettingsSaveReporter (juce::PropertiesFile& settings, int delayMs = settingsSaveDelayMs);
    ~SettingsSaveReporter() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::PropertiesFile& settings;
    const int delayMs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsSaveReporter)
};
