/*
 * Checks applyScanResult, which swaps the scan result into the shared lists under the given mutex,
 * stores them in the settings file and returns a JSON catalogue built from the new lists. The
 * second test shows that a settings write that fails only prints a warning on stderr; the lists
 * and the catalogue still come out.
 */
#include "scanning/ScanCompletion.h"

#include "scanning/PluginListFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using fixtures::describe;
using fixtures::makeList;
using fixtures::makeType;

// A scan result with a "native" list holding one found type and one blacklisted file, in the XML
// form a scan hands back.
PluginListXmlByArchitecture makeScanResult()
{
    PluginListXmlByArchitecture result;
    result.emplace ("native", makeList ({ makeType ({ "Found", "/usr/lib/vst3/Found.vst3" }) }, { "/usr/lib/vst3/Bad.vst3" })->createXml());
    return result;
}

TEST (ScanCompletion, ListsSettingAndCatalogueAllComeFromTheScanResult)
{
    fixtures::TemporarySettings settings;
    const auto file = settings.open();
    std::mutex listsMutex;

    PluginListsByArchitecture lists;
    // A stale "x86_64" list: the result replaces the whole map instead of merging into it, so only
    // "native" is left afterwards.
    lists.emplace ("x86_64", makeList ({ makeType ({ "Old", "/old.so" }) }));

    const auto catalogue = applyScanResult (lists, listsMutex, *file, makeScanResult());

    ASSERT_EQ (lists.size(), 1u);
    const auto native = describe (*lists.at ("native"));
    ASSERT_EQ (native.size(), 2);
    EXPECT_TRUE (native[0].startsWith ("Found|"));
    EXPECT_EQ (native[1], "blacklisted /usr/lib/vst3/Bad.vst3");

    PluginListsByArchitecture stored;
    // Reading the settings back through a freshly opened file shows that the lists were written
    // out, not just kept in memory.
    loadPluginListsFromSettings (stored, *settings.open());
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (describe (*stored.at ("native")), describe (*lists.at ("native")));

    EXPECT_THAT (catalogue, ::testing::StartsWith (R"({"plugins":[{"architecture":"native","descriptiveName":"Found",)"));
    // The catalogue comes only from the new lists, so the replaced "Old" type must not appear.
    EXPECT_THAT (catalogue, ::testing::Not (::testing::HasSubstr ("Old")));
}

TEST (ScanCompletion, ASettingsFileThatCannotBeWrittenStillGivesTheCatalogue)
{
    fixtures::TemporarySettings settings;
    const auto blocked = settings.getFolder().getChildFile ("blocked");
    // A plain file sits where the settings folder should be, so writing settings beneath it fails.
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    const auto file = settings.open (blocked.getChildFile ("Quorvel Derido.settings"));
    std::mutex listsMutex;
    PluginListsByArchitecture lists;

    ::testing::internal::CaptureStderr();
    const auto catalogue = applyScanResult (lists, listsMutex, *file, makeScanResult());
    EXPECT_THAT (::testing::internal::GetCapturedStderr(), ::testing::StartsWith ("WARNING: "));

    EXPECT_EQ (lists.size(), 1u);
    EXPECT_THAT (catalogue, ::testing::HasSubstr ("/usr/lib/vst3/Found.vst3"));
}
} // namespace
