/*
 * Checks the JSON catalogue built from plug-in lists of several architectures, and the choice of
 * one type per file. makeCatalogueFixture gives the same lists in two orders and
 * makePluginListMessage merges them. encodePluginListMessage must then yield expectedCatalogue
 * byte for byte either way, and also after a round trip through stored settings.
 * findPluginTypeForFile and isPreferredPluginType are checked directly, since they decide which of
 * a file's types stands for it in the catalogue.
 */
#include "scanning/PluginCatalogue.h"

#include "scanning/PluginListFixtures.h"
#include "scanning/PluginTypeChoice.h"

#include <gtest/gtest.h>

namespace
{
using fixtures::makeList;
using fixtures::makeType;

// Takes the description by value and returns the changed copy, so a makeType result can be dressed
// up inline. descriptiveName goes through fromUTF8 because the fixture passes multi-byte UTF-8
// text.
juce::PluginDescription withDetails (juce::PluginDescription type, const char* descriptiveName, const char* version,
                                     bool isInstrument, int inputs, int outputs)
{
    type.descriptiveName = juce::String::fromUTF8 (descriptiveName);
    type.version = version;
    type.isInstrument = isInstrument;
    type.numInputChannels = inputs;
    type.numOutputChannels = outputs;
    return type;
}

// A native host with lists for both other architectures, files of several types, upper- and
// lower-case paths, an Audio Unit identifier, and texts that need escaping.
PluginListsByArchitecture makeCatalogueFixture (bool reverseTypeOrder)
{
    // Alpha and Zeta share one file and Zeta has the lower id, yet the catalogue shows Alpha: the
    // name decides before the id does.
    auto alpha = withDetails (makeType ({ "Alpha Synth", "/usr/lib/vst3/multi.vst3", "VST3", "Multi", 21 }), "Alpha Synth", "2.0", true, 0, 2);
    auto zeta = withDetails (makeType ({ "Zeta Synth", "/usr/lib/vst3/multi.vst3", "VST3", "Multi", 20 }), "Zeta Synth", "2.0", true, 0, 2);
    auto quoted = withDetails (makeType ({ "Gr\xc3\xb6\xc3\x9f" "e \"Q\"", "AudioUnit:Synths/aumu,Qvd1,Qvrl", "AudioUnit", "Qv\\Labs", 30 }),
                               "Gr\xc3\xb6\xc3\x9f" "e \"Q\"", "3", true, 0, 16);

    PluginListsByArchitecture lists;
    lists.emplace ("native", reverseTypeOrder
        ? makeList ({ quoted, alpha, zeta,
                      withDetails (makeType ({ "lower", "/usr/lib/vst/lower.so", "VST", "Case" }), "lower", "0.1", false, 1, 1),
                      withDetails (makeType ({ "Upper", "/usr/lib/vst/Upper.so", "VST", "Case" }), "Upper", "0.1", false, 1, 1),
                      withDetails (makeType ({ "Beta Delay", "/usr/lib/vst3/Beta.vst3", "VST3", "Beta Audio" }), "Beta Delay, stereo", "1.2.0", false, 2, 2) })
        : makeList ({ withDetails (makeType ({ "Beta Delay", "/usr/lib/vst3/Beta.vst3", "VST3", "Beta Audio" }), "Beta Delay, stereo", "1.2.0", false, 2, 2),
                      withDetails (makeType ({ "Upper", "/usr/lib/vst/Upper.so", "VST", "Case" }), "Upper", "0.1", false, 1, 1),
                      withDetails (makeType ({ "lower", "/usr/lib/vst/lower.so", "VST", "Case" }), "lower", "0.1", false, 1, 1),
                      zeta, alpha, quoted }));
    // This VST3 file is also in the native list, and the expected catalogue keeps only the native
    // type for it.
    lists.emplace ("x86_64", makeList ({ makeType ({ "Beta Delay (Intel)", "/usr/lib/vst3/Beta.vst3" }),
                                         makeType ({ "Both x86", "/opt/plugins/Both.so", "VST", "Both Inc" }) }));
    // Both.so is in the x86_64 and the arm64 list; the expected catalogue shows the x86_64 type
    // for it and drops the arm64 one.
    lists.emplace ("arm64", makeList ({ makeType ({ "Both arm", "/opt/plugins/Both.so", "VST", "Both Inc" }),
                                        makeType ({ "Arm Only", "/opt/plugins/ArmOnly.so", "VST", "Arm Corp" }) }));
    return lists;
}

const std::string expectedCatalogue =
    R"({"plugins":[)"
    R"({"architecture":"arm64","descriptiveName":"Arm Only","fileOrIdentifier":"/opt/plugins/ArmOnly.so","isInstrument":false,"manufacturerName":"Arm Corp","name":"Arm Only","numInputChannels":2,"numOutputChannels":2,"pluginFormatName":"VST","version":"1.0"},)"
    R"({"architecture":"x86_64","descriptiveName":"Both x86","fileOrIdentifier":"/opt/plugins/Both.so","isInstrument":false,"manufacturerName":"Both Inc","name":"Both x86","numInputChannels":2,"numOutputChannels":2,"pluginFormatName":"VST","version":"1.0"},)"
    R"({"architecture":"native","descriptiveName":"Upper","fileOrIdentifier":"/usr/lib/vst/Upper.so","isInstrument":false,"manufacturerName":"Case","name":"Upper","numInputChannels":1,"numOutputChannels":1,"pluginFormatName":"VST","version":"0.1"},)"
    R"({"architecture":"native","descriptiveName":"lower","fileOrIdentifier":"/usr/lib/vst/lower.so","isInstrument":false,"manufacturerName":"Case","name":"lower","numInputChannels":1,"numOutputChannels":1,"pluginFormatName":"VST","version":"0.1"},)"
    R"({"architecture":"native","descriptiveName":"Beta Delay, stereo","fileOrIdentifier":"/usr/lib/vst3/Beta.vst3","isInstrument":false,"manufacturerName":"Beta Audio","name":"Beta Delay","numInputChannels":2,"numOutputChannels":2,"pluginFormatName":"VST3","version":"1.2.0"},)"
    R"({"architecture":"native","descriptiveName":"Alpha Synth","fileOrIdentifier":"/usr/lib/vst3/multi.vst3","isInstrument":true,"manufacturerName":"Multi","name":"Alpha Synth","numInputChannels":0,"numOutputChannels":2,"pluginFormatName":"VST3","version":"2.0"},)"
    "{\"architecture\":\"native\",\"descriptiveName\":\"Gr\xc3\xb6\xc3\x9f" "e \\\"Q\\\"\",\"fileOrIdentifier\":\"AudioUnit:Synths/aumu,Qvd1,Qvrl\",\"isInstrument\":true,"
    "\"manufacturerName\":\"Qv\\\\Labs\",\"name\":\"Gr\xc3\xb6\xc3\x9f" "e \\\"Q\\\"\",\"numInputChannels\":0,\"numOutputChannels\":16,\"pluginFormatName\":\"AudioUnit\",\"version\":\"3\"}"
    "]}";

TEST (PluginCatalogue, MergesTheListsIntoOneSortedCompactMessage)
{
    EXPECT_EQ (encodePluginListMessage (makePluginListMessage (makeCatalogueFixture (false))), expectedCatalogue);
}

// A map with no lists and a list with no types must both give the same empty array, not a missing
// key.
TEST (PluginCatalogue, AnEmptyCatalogueIsAnEmptyArray)
{
    PluginListsByArchitecture lists;
    EXPECT_EQ (encodePluginListMessage (makePluginListMessage (lists)), R"({"plugins":[]})");

    lists.emplace ("native", makeList ({}));
    EXPECT_EQ (encodePluginListMessage (makePluginListMessage (lists)), R"({"plugins":[]})");
}

TEST (PluginCatalogue, TheTypeThatStandsForAFileDoesNotDependOnListOrder)
{
    // The order in which a scan found the types, and the reversal a stored list goes through
    // when it is read back, must give the page the same catalogue.
    fixtures::TemporarySettings settings;
    const auto file = settings.open();
    // Storing and loading reverses each list's order, so readBack holds the native types in the
    // opposite order from the stored fixture.
    storePluginLists (*file, makeCatalogueFixture (true));
    PluginListsByArchitecture readBack;
    loadPluginListsFromSettings (readBack, *file);

    EXPECT_EQ (encodePluginListMessage (makePluginListMessage (makeCatalogueFixture (true))), expectedCatalogue);
    EXPECT_EQ (encodePluginListMessage (makePluginListMessage (readBack)), expectedCatalogue);

    for (auto reverse : { false, true })
    {
        const auto types = makeCatalogueFixture (reverse).at ("native")->getTypes();
        const auto chosen = findPluginTypeForFile (types, "/usr/lib/vst3/multi.vst3");
        ASSERT_TRUE (chosen.has_value());
        EXPECT_EQ (chosen->name, "Alpha Synth");
    }

    // Lookup by file compares paths case-sensitively, so the upper-case spelling matches nothing.
    EXPECT_FALSE (findPluginTypeForFile (readBack.at ("native")->getTypes(), "/usr/lib/vst3/MULTI.vst3").has_value());
}

TEST (PluginCatalogue, TypesWithOneNameAreOrderedByTheirIds)
{
    const auto first = makeType ({ "Same", "/same.vst3", "VST3", "Maker", 1 });
    auto second = makeType ({ "Same", "/same.vst3", "VST3", "Maker", 2 });

    // A type is not preferred over itself, so the relation is strict and can serve as a sort
    // comparator.
    EXPECT_TRUE (isPreferredPluginType (first, second));
    EXPECT_FALSE (isPreferredPluginType (second, first));
    EXPECT_FALSE (isPreferredPluginType (first, first));

    // With equal uniqueIds the lower deprecatedUid wins: second now has 1000 where first has 1001.
    second.uniqueId = first.uniqueId;
    second.deprecatedUid = first.deprecatedUid - 1;
    EXPECT_TRUE (isPreferredPluginType (second, first));
}
} // namespace
