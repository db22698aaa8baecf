#include "host/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
/** Sets an environment variable for one scope. */
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* n, std::optional<std::string> value) : name (n)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        if (value.has_value())
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        root.createDirectory();
    }

    void TearDown() override { root.deleteRecursively(); }

    template <typename Predicate>
    static bool pumpMessagesUntil (Predicate&& isDone, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! isDone() && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        return isDone();
    }

    const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getNonexistentChildFile ("derido-settings-test", "");
    const juce::File configHome = root.getChildFile ("config");
    const juce::File settingsFile = configHome.getChildFile ("Quorvel Derido/Quorvel Derido.settings");
};

TEST_F (SettingsTest, TheFileLivesInTheUsersConfigurationFolder)
{
    const ScopedEnvironment home ("HOME", root.getChildFile ("home").getFullPathName().toStdString());
    const auto defaultFile = root.getChildFile ("home/.config/Quorvel Derido/Quorvel Derido.settings");

    struct Case
    {
        const char* name;
        std::optional<std::string> configHome;
        juce::File expected;
    };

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
        EXPECT_TRUE (saveSettingsNow (*properties));
    }

    const auto text = settingsFile.loadFileAsString();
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
    pumpMessagesUntil ([] { return false; }, 2000);
    const auto delayedSave = ::testing::internal::GetCapturedStderr();

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE (saveSettingsNow (*properties));
    const auto saveAtQuit = ::testing::internal::GetCapturedStderr();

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
} // namespace
