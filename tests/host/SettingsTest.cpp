/*
 * Tests where the host's settings file lives and how it behaves. A value written and saved is read
 * back by a later createApplicationProperties, a save that cannot be written is reported on stderr
 * as a warning, and an unreadable file is moved aside as ".unreadable" (then ".unreadable.2")
 * while the settings start empty. A check run before opening sets aside only files the reader
 * cannot take. ScopedEnvironment points XDG_CONFIG_HOME or HOME into a temporary folder for one
 * scope. Each test then builds its expected paths from the same root.
 */
#include "host/Settings.h"

#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace
{
/** Sets an environment variable for one scope. */
class ScopedEnvironment
{
public:
    // The earlier value is read before anything changes, so the destructor can put it back. A
    // nullopt value removes the variable for the scope.
    ScopedEnvironment (const char* n, std::optional<std::string> value) : name (n)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value.has_value())
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    // Restores the earlier value, or removes the variable if it had none, so no case or test sees
    // another's environment.
    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; callers pass string
    // literals.
    const char* name;
    // Empty means the variable was not set at all. A variable that was set to an empty string is
    // kept as "" and restored as set.
    std::optional<std::string> previous;
};

class SettingsTest : public ::testing::Test
{
protected:
    // Makes sure a MessageManager exists before a test runs, for objects that use JUCE timers such
    // as the save reporter.
    void SetUp() override { juce::MessageManager::getInstance(); }

    const support::TemporaryFolder temporary { "derido-settings-test" };
    const juce::File root { temporary.path().string() };
    const juce::File configHome = root.getChildFile ("config");
    // With XDG_CONFIG_HOME set to configHome, createSettingsOptions puts the file at this path, as
    // the first location case checks.
    const juce::File settingsFile = configHome.getChildFile ("Quorvel Derido/Quorvel Derido.settings");
};

TEST_F (SettingsTest, TheFileLivesInTheUsersConfigurationFolder)
{
    // HOME points into the temporary folder, so the fallback location under .config is known in
    // advance.
    const ScopedEnvironment home ("HOME", root.getChildFile ("home").getFullPathName().toStdString());
    const auto defaultFile = root.getChildFile ("home/.config/Quorvel Derido/Quorvel Derido.settings");

    struct Case
    {
        const char* name;
        std::optional<std::string> configHome;
        juce::File expected;
    };

    // Only a non-empty absolute XDG_CONFIG_HOME is used; an unset, empty or relative value falls
    // back to HOME/.config.
    const Case cases[] = {
        { "XDG_CONFIG_HOME set", configHome.getFullPathName().toStdString(), settingsFile },
        { "XDG_CONFIG_HOME unset", std::nullopt, defaultFile },
        { "XDG_CONFIG_HOME empty", std::string(), defaultFile },
        { "XDG_CONFIG_HOME relative", std::string ("relative/config"), defaultFile },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", c.configHome);
        EXPECT_EQ (createSettingsOptions().getDefaultFile(), c.expected);
    }
}

TEST_F (SettingsTest, ValuesSurviveARestartAndRemovedOnesStayRemoved)
{
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", configHome.getFullPathName().toStdString());

    {
        auto properties = createApplicationProperties();
        auto* settings = properties->getUserSettings();
        settings->setValue ("trustStore", juce::parseXML ("<TrustStore><PublicKey value=\"x\" trust=\"1\"/></TrustStore>").get());
        settings->setValue ("pluginLists", juce::parseXML ("<PluginLists/>").get());
        // saveSettingsNow returns true when the file was written.
        EXPECT_TRUE (saveSettingsNow (*properties));
    }

    const auto text = settingsFile.loadFileAsString();
    // Reads the file itself to show the value reached the disk and was not only held in memory.
    EXPECT_THAT (text.toStdString(), ::testing::HasSubstr ("<VALUE name=\"trustStore\">"));

    auto properties = createApplicationProperties();
    auto* settings = properties->getUserSettings();
    const auto trustStore = settings->getXmlValue ("trustStore");
    ASSERT_NE (trustStore, nullptr);
    EXPECT_EQ (trustStore->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<TrustStore><PublicKey value=\"x\" trust=\"1\"/></TrustStore>");

    // Without care, the framework would answer from an all-users copy of this very file.
    settings->removeValue ("pluginLists");
    EXPECT_EQ (settings->getXmlValue ("pluginLists"), nullptr);
}

// Both the delayed save and the save at quit must report the failure, and a save with nothing to
// write must stay silent.
TEST_F (SettingsTest, AFailedSaveIsReportedAsAWarning)
{
    // A file where the settings folder should be: the folder cannot be made.
    ASSERT_TRUE (configHome.replaceWithText ("not a folder"));
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", configHome.getFullPathName().toStdString());

    auto properties = createApplicationProperties();
    auto* settings = properties->getUserSettings();
    const SettingsSaveReporter reporter (*settings, 50);

    ::testing::internal::CaptureStderr();
    settings->setValue ("searchPaths", juce::parseXML ("<SearchPathSettings/>").get());
    // The reporter saves 50 ms after the change; a loaded machine may run its timer late.
    support::runMessageLoopUntil ([] { return false; }, std::chrono::seconds (2));
    const auto delayedSave = ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE (saveSettingsNow (*properties));
    const auto saveAtQuit = ::testing::internal::GetCapturedStderr();

    // Each warning starts with "WARNING: " and names the file, so the user can find it.
    for (const auto& errors : { delayedSave, saveAtQuit })
    {
        EXPECT_THAT (errors, ::testing::StartsWith ("WARNING: "));
        EXPECT_THAT (errors, ::testing::HasSubstr ("Quorvel Derido.settings"));
    }

    // Nothing to write after all: no warning.
    settings->setNeedsToBeSaved (false);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE (saveSettingsNow (*properties));
    EXPECT_EQ (::testing::internal::GetCapturedStderr(), "");
}

// In every case a leftover temporary save file is deleted. Only an unreadable file is moved aside
// with a warning; a readable one is kept as it is.
TEST_F (SettingsTest, AnUnreadableFileIsKeptAsideAndTheSettingsStartEmpty)
{
    const ScopedEnvironment xdg ("XDG_CONFIG_HOME", configHome.getFullPathName().toStdString());
    const juce::String trustEntry = "<VALUE name=\"trustStore\"><TrustStore><PublicKey value=\"x\" trust=\"1\"/></TrustStore></VALUE>";
    const auto readable = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>" + trustEntry + "</PROPERTIES>\n";

    struct Case
    {
        const char* name;
        juce::String text;
        bool readable;
    };

    const Case cases[] = {
        { "cut short in the middle of the trust store", readable.substring (0, readable.indexOf ("trust=")), false },
        { "another root element", "<OTHER>" + trustEntry + "</OTHER>", false },
        { "not XML at all", "\x01\x02 trustStore", false },
        { "empty", "", false },
        { "readable", readable, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from an empty folder, which also removes aside files from the case
        // before.
        configHome.deleteRecursively();
        ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (settingsFile.replaceWithText (c.text, false, false, "\n"));

        // What a save that was killed before its rename leaves behind.
        const auto leftover = settingsFile.getSiblingFile ("Quorvel Derido_temp1a2b3c4d.settings");
        // The leftover holds readable settings yet is still removed, so recovery never takes its
        // contents in place of the real file.
        ASSERT_TRUE (leftover.replaceWithText (readable));

        auto properties = createApplicationProperties();
        ::testing::internal::CaptureStderr();
        recoverSettingsFile (*properties->getUserSettings());
        const auto errors = ::testing::internal::GetCapturedStderr();

        EXPECT_FALSE (leftover.exists());
        const auto aside = settingsFile.getSiblingFile ("Quorvel Derido.settings.unreadable");

        if (c.readable)
        {
            EXPECT_EQ (errors, "");
            EXPECT_FALSE (aside.exists());
            EXPECT_NE (properties->getUserSettings()->getXmlValue ("trustStore"), nullptr);
            continue;
        }

        // The whole warning is fixed: the unreadable path, where it was kept, and that the
        // settings start empty, ending in a newline.
        EXPECT_EQ (errors, "WARNING: The settings file " + settingsFile.getFullPathName().toStdString() + " cannot be read; it was kept as "
                               + aside.getFullPathName().toStdString() + ", and the settings start empty\n");
        // The file set aside keeps the exact text that could not be read.
        EXPECT_EQ (aside.loadFileAsString(), c.text);
        EXPECT_EQ (properties->getUserSettings()->getAllProperties().size(), 0);

        // The file is readable again at once, and what is saved next goes there.
        EXPECT_TRUE (juce::PropertiesFile (createSettingsOptions()).isValidFile());
        properties->getUserSettings()->setValue ("searchPaths", juce::parseXML ("<SearchPathSettings/>").get());
        // A save after recovery goes to the usual file and is read back by a fresh instance, while
        // the file set aside is left alone.
        EXPECT_TRUE (saveSettingsNow (*properties));
        EXPECT_NE (createApplicationProperties()->getUserSettings()->getXmlValue ("searchPaths"), nullptr);
        EXPECT_EQ (aside.loadFileAsString(), c.text);

        // A second unreadable file does not replace the first one kept aside.
        ASSERT_TRUE (settingsFile.replaceWithText ("<broken"));
        auto again = createApplicationProperties();
        ::testing::internal::CaptureStderr();
        recoverSettingsFile (*again->getUserSettings());
        const auto secondWarning = ::testing::internal::GetCapturedStderr();
        EXPECT_THAT (secondWarning, ::testing::HasSubstr ("Quorvel Derido.settings.unreadable.2"));
        EXPECT_EQ (settingsFile.getSiblingFile ("Quorvel Derido.settings.unreadable.2").loadFileAsString(), "<broken");
        EXPECT_EQ (aside.loadFileAsString(), c.text);
    }
}

// setAsideUnsafeSettingsFile returns true in every case here. Only a folder in the file's place
// and XML the reader would loop on are moved aside, and a warning is printed exactly when
// something is moved.
TEST_F (SettingsTest, BeforeOpeningOnlyAFileTheReaderCannotTakeIsSetAside)
{
    struct Case
    {
        const char* name;
        std::function<void()> make;
        bool setAside;
    };

    // Returns a setup step for a case. Only the text pointer is captured, which is safe because
    // only literals are passed.
    const auto writeSettings = [this] (const char* text)
    {
        return [this, text]
        {
            ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile.replaceWithText (text));
        };
    };

    const Case cases[] = {
        { "no file", [] {}, false },
        { "a file in the folder's place", [this] { ASSERT_TRUE (configHome.replaceWithText ("x")); }, false },
        { "a file as the program writes it", writeSettings ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES/>\n"), false },
        { "a folder in the file's place", [this] { ASSERT_TRUE (settingsFile.createDirectory()); }, true },
        { "XML the reader would loop on", writeSettings ("<PROPERTIES>x<?p?>y</PROPERTIES>"), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A previous case may have left a folder or a plain file at configHome, so both deletes
        // are needed to start clean.
        configHome.deleteRecursively();
        configHome.deleteFile();
        c.make();

        ::testing::internal::CaptureStderr();
        EXPECT_TRUE (setAsideUnsafeSettingsFile (settingsFile));
        const auto errors = ::testing::internal::GetCapturedStderr();
        const auto aside = settingsFile.getSiblingFile ("Quorvel Derido.settings.unreadable");

        EXPECT_EQ (aside.exists(), c.setAside);
        // Streams what was printed into the failure message, so an unexpected warning is visible.
        EXPECT_EQ (errors.empty(), ! c.setAside) << errors;

        // What the framework reads next is safe to read: no file, or an empty one.
        if (c.setAside)
        {
            // After a set-aside, a PropertiesFile opened on the same path finds it valid to read.
            EXPECT_TRUE (juce::PropertiesFile (settingsFile, createSettingsOptions()).isValidFile());
        }
    }
}
} // namespace
