/*
 * Tests the per-architecture plug-in lists kept in a settings file. storePluginLists writes them
 * as one XML value under pluginListsSettingKey, loadPluginListsFromSettings rebuilds the map from
 * it, and replacePluginLists swaps in the XML a scan produced. Each test uses its own
 * TemporarySettings, so the file starts empty. The cases check a full round trip, how loosely a
 * stored value is read, that storing saves at once, and what a failed save leaves behind.
 */
#include "scanning/PluginLists.h"

#include "scanning/PluginListFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using fixtures::describe;
using fixtures::makeList;
using fixtures::makeType;

juce::String pluginXml (const char* name)
{
    // Every type made here shares one file and differs only in name, which is all typeNamesOf
    // looks at.
    return makeType ({ name, "/usr/lib/vst3/Test.vst3" }).createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String listXml (const char* architectureAttribute, const juce::String& content)
{
    // The attribute text goes in as given, so callers include its leading space, or pass "" for no
    // attribute.
    return juce::String ("<PluginListByArchitecture") + architectureAttribute + ">" + content + "</PluginListByArchitecture>";
}

juce::String knownPlugins (std::initializer_list<const char*> names)
{
    juce::String text = "<KNOWNPLUGINS>";

    for (auto* name : names)
        text += pluginXml (name);

    return text + "</KNOWNPLUGINS>";
}

std::map<std::string, juce::StringArray> typeNamesOf (const PluginListsByArchitecture& lists)
{
    std::map<std::string, juce::StringArray> names;

    for (auto& [architecture, list] : lists)
    {
        auto& namesOfList = names[architecture];

        for (auto& type : list->getTypes())
            namesOfList.add (type.name);

        // Sorted so the comparison does not depend on the order in which a list comes back.
        namesOfList.sort (false);
    }

    return names;
}

TEST (PluginLists, StoredListsComeBackUnchangedInTheNextRun)
{
    fixtures::TemporarySettings settings;

    auto instrument = makeType ({ "Synth", "/usr/lib/vst3/Synth.vst3", "VST3", "Maker", 7 });
    instrument.isInstrument = true;
    instrument.numInputChannels = 0;
    instrument.hasSharedContainer = true;

    PluginListsByArchitecture stored;
    stored.emplace ("native", makeList ({ makeType ({ "Delay", "/usr/lib/vst3/Delay.vst3" }),
                                          instrument,
                                          makeType ({ "Shell A", "/usr/lib/vst/shell.so", "VST", "Shells", 11 }),
                                          makeType ({ "Shell B", "/usr/lib/vst/shell.so", "VST", "Shells", 12 }) },
                                        { "/usr/lib/vst3/Broken.vst3", "/usr/lib/vst/crash.so" }));
    stored.emplace ("x86_64", makeList ({ makeType ({ "Old", "/opt/old.so", "VST" }) }));

    {
        // This settings object goes out of scope before the second one opens the same file, so the
        // load reads what was written to disk.
        auto file = settings.open();
        storePluginLists (*file, stored);
    }

    const auto file = settings.open();
    PluginListsByArchitecture loaded;
    loadPluginListsFromSettings (loaded, *file);

    ASSERT_EQ (loaded.size(), 2u);

    for (auto& [architecture, list] : stored)
    {
        SCOPED_TRACE (architecture);
        ASSERT_EQ (loaded.count (architecture), 1u);
        // describe compares every stored field of each type, and the blacklist in order.
        EXPECT_EQ (describe (*loaded.at (architecture)), describe (*list));
    }

    // One line without a header, the lists in key order.
    const auto text = file->getValue (pluginListsSettingKey);
    EXPECT_TRUE (text.startsWith ("<PluginLists><PluginListByArchitecture architecture=\"native\"><KNOWNPLUGINS>")) << text;
    EXPECT_LT (text.indexOf ("architecture=\"native\""), text.indexOf ("architecture=\"x86_64\""));
    EXPECT_FALSE (text.containsChar ('\n'));
}

TEST (PluginLists, LoadingFollowsTheStoredStructureLeniently)
{
    struct Case
    {
        const char* name;
        std::optional<juce::String> value;
        std::map<std::string, juce::StringArray> expected;
    };

    // The root's tag name is not checked. A list element with no child is skipped, a missing
    // attribute gives the key "", and of two lists for one architecture the first is kept.
    const Case cases[] = {
        { "no setting", std::nullopt, {} },
        { "not XML", juce::String ("<PluginLists><unclosed"), {} },
        { "no lists", juce::String ("<PluginLists/>"), {} },
        { "other tag names",
          "<Catalogue>" + listXml (" architecture=\"native\"", knownPlugins ({ "One" })) + "</Catalogue>",
          { { "native", { "One" } } } },
        { "a list element without a child is skipped",
          "<PluginLists>" + listXml (" architecture=\"native\"", "") + "</PluginLists>",
          {} },
        { "no architecture attribute gives the empty name",
          "<PluginLists>" + listXml ("", knownPlugins ({ "One" })) + "</PluginLists>",
          { { "", { "One" } } } },
        { "the first of two lists of one architecture counts",
          "<PluginLists>" + listXml (" architecture=\"native\"", knownPlugins ({ "First" }))
              + listXml (" architecture=\"native\"", knownPlugins ({ "Second", "Third" })) + "</PluginLists>",
          { { "native", { "First" } } } },
        { "a child that is no plug-in list gives an empty list",
          "<PluginLists>" + listXml (" architecture=\"arm64\"", "<SOMETHING/>") + "</PluginLists>",
          { { "arm64", {} } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fixtures::TemporarySettings settings;
        const auto file = settings.open();

        if (c.value.has_value())
            file->setValue (pluginListsSettingKey, *c.value);

        PluginListsByArchitecture lists;
        // No expected map holds this list, so loading drops whatever the map held, even when the
        // setting is missing or is not XML.
        lists.emplace ("stale", makeList ({ makeType ({ "Stale", "/stale.so" }) }));
        loadPluginListsFromSettings (lists, *file);
        EXPECT_EQ (typeNamesOf (lists), c.expected);
    }
}

TEST (PluginLists, AScanResultReplacesEveryListAndIsStoredAtOnce)
{
    fixtures::TemporarySettings settings;
    const auto file = settings.open();

    PluginListsByArchitecture lists;
    lists.emplace ("x86_64", makeList ({ makeType ({ "Gone", "/gone.so" }) }));

    PluginListXmlByArchitecture result;
    result.emplace ("native", std::make_unique<juce::XmlElement> ("KNOWNPLUGINS"));

    // The x86_64 list is absent from the result, so it must go rather than survive beside the new
    // native list.
    replacePluginLists (lists, result);
    storePluginLists (*file, lists);

    ASSERT_EQ (lists.size(), 1u);
    EXPECT_TRUE (lists.at ("native")->getTypes().isEmpty());
    EXPECT_EQ (file->getValue (pluginListsSettingKey),
               "<PluginLists><PluginListByArchitecture architecture=\"native\"><KNOWNPLUGINS/></PluginListByArchitecture></PluginLists>");
    // needsToBeSaved being false, together with the text on disk, shows that storePluginLists
    // saved immediately instead of leaving the save for later.
    EXPECT_FALSE (file->needsToBeSaved());
    EXPECT_TRUE (settings.getFile().loadFileAsString().contains ("PluginListByArchitecture"));
}

TEST (PluginLists, AFailedSaveIsReportedAndLeavesTheListsReplaced)
{
    fixtures::TemporarySettings settings;
    // A file where the settings folder should be: the folder cannot be made.
    const auto blocked = settings.getFolder().getChildFile ("blocked");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    // The settings file would go in a folder whose path is an ordinary file, so creating the
    // folder, and with it the save, fails.
    const auto file = settings.open (blocked.getChildFile ("Quorvel Derido.settings"));

    PluginListsByArchitecture lists;
    lists.emplace ("native", makeList ({ makeType ({ "Kept", "/kept.so" }) }));

    ::testing::internal::CaptureStderr();
    storePluginLists (*file, lists);
    const auto errors = ::testing::internal::GetCapturedStderr();

    // The failure goes to stderr as a warning that names the file.
    EXPECT_THAT (errors, ::testing::StartsWith ("WARNING: "));
    EXPECT_THAT (errors, ::testing::HasSubstr ("blocked/Quorvel Derido.settings"));
    // The value stays marked as unsaved, and the in-memory lists are kept.
    EXPECT_TRUE (file->needsToBeSaved());
    EXPECT_EQ (lists.size(), 1u);
}
} // namespace
