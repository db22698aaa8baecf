/*
 * Checks getDefaultPluginFolders: for VST it takes the colon-separated VST_PATH when the variable
 * is set, even when empty, and otherwise adds the lxvst folders to the usual vst ones, while VST3
 * keeps the framework's defaults. A second test points HOME at a temporary folder and expects
 * findPluginFiles to find a plug-in under ~/.lxvst. ScopedEnvironmentVariable sets a variable for
 * one case and restores its earlier state afterwards.
 */
#include "scanning/DefaultPluginFolders.h"
#include "scanning/PluginFileSearch.h"

#include "ScanTestSupport.h"
#include "support/Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
/** Sets or unsets an environment variable for the test's duration. */
class ScopedEnvironmentVariable
{
public:
    // The old value is copied before set runs, since setenv may invalidate the pointer getenv
    // returned; an unset variable leaves previous empty.
    ScopedEnvironmentVariable (const char* n, std::optional<std::string> value) : name (n)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        set (value);
    }

    // Restores the earlier state, unsetting the variable when it had been unset before.
    ~ScopedEnvironmentVariable() { set (previous); }

private:
    void set (const std::optional<std::string>& value)
    {
        // An empty string sets the variable to empty, which differs from nullopt unsetting it; the
        // VST_PATH cases depend on that difference.
        if (value.has_value())
            ::setenv (name, value->c_str(), 1);
        else
            ::unsetenv (name);
    }

    // Kept as a pointer, so the string passed in must outlive the object; the callers pass
    // literals.
    const char* name;
    std::optional<std::string> previous;
};

TEST (DefaultPluginFolders, VstAddsDebiansLinuxVstFoldersUnlessVstPathNamesTheFolders)
{
    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;

    struct Case
    {
        const char* name;
        std::optional<std::string> vstPath;
        juce::AudioPluginFormat& format;
        juce::String expected;
    };

    // An empty VST_PATH yields no folders rather than the defaults, and the colons of VST_PATH
    // become semicolons in the result.
    const Case cases[] = {
        { "VST without VST_PATH", std::nullopt, vst,
          "/usr/lib/vst;/usr/local/lib/vst;~/.vst;/usr/lib/lxvst;/usr/local/lib/lxvst;~/.lxvst" },
        { "VST with VST_PATH", "/opt/a:/opt/b", vst, "/opt/a;/opt/b" },
        { "VST with an empty VST_PATH", "", vst, "" },
        { "VST3 is left as it is", std::nullopt, vst3, vst3.getDefaultLocationsToSearch().toString() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Scoped to the iteration, so each case starts from the variable as it was before the
        // test.
        const ScopedEnvironmentVariable vstPath ("VST_PATH", c.vstPath);
        EXPECT_EQ (getDefaultPluginFolders (c.format).toString(), c.expected);
    }
}

TEST (DefaultPluginFolders, APluginInTheUsersLinuxVstFolderIsFound)
{
    scantest::PluginFolder home;
    const auto plugin = home.add (fixtures::shellPairVst2(), ".lxvst", "ShellPair.so");

    const ScopedEnvironmentVariable vstPath ("VST_PATH", std::nullopt);
    // HOME is set to the temporary folder, so "~" in the default folders resolves to it.
    const ScopedEnvironmentVariable homeFolder ("HOME", home.folder ("").toStdString());

    juce::VSTPluginFormat vst;
    auto folders = getDefaultPluginFolders (vst);
    // Drops folders absent on this machine, so the search sees only folders that exist.
    folders.removeNonExistentPaths();

    EXPECT_TRUE (findPluginFiles (vst, folders).contains (plugin)) << folders.toString();
}

} // namespace
