/*
 * Tests resolvePlugin, which looks up a plug-in by identifier, or by name and manufacturer, across
 * plug-in lists kept per architecture, and also the JSON encoding of its reply. makeLists builds
 * the lists from plain entries in a set order. The table of cases covers identifier-first lookup,
 * the preference for the native list, which of two name matches wins, byte-wise and case-sensitive
 * comparison, and having no lists.
 */
#include "host/PluginResolution.h"

#include <gtest/gtest.h>

namespace
{
// One plug-in entry for makeLists: its file or identifier, its name and its manufacturer.
struct Type
{
    const char* file;
    const char* name;
    const char* manufacturer;
};

PluginListsByArchitecture makeLists (std::initializer_list<std::pair<const char*, std::vector<Type>>> lists)
{
    PluginListsByArchitecture result;

    for (auto& [architecture, types] : lists)
    {
        auto list = std::make_unique<PluginList>();

        // The list puts each new type first, so add them back to front to keep their order.
        for (auto type = types.rbegin(); type != types.rend(); ++type)
        {
            juce::PluginDescription description;
            description.fileOrIdentifier = type->file;
            description.name = juce::String::fromUTF8 (type->name);
            description.manufacturerName = type->manufacturer;
            description.pluginFormatName = "VST3";
            // Ids count up from 1 in the order of adding; with two entries, the second is added
            // first and gets id 1, and the first gets 2.
            description.uniqueId = (int) list->getNumTypes() + 1;
            list->addType (description);
        }

        result.emplace (architecture, std::move (list));
    }

    return result;
}

TEST (PluginResolution, FindsByIdentifierFirstAndPrefersTheNativeList)
{
    struct Case
    {
        const char* name;
        PluginListsByArchitecture lists;
        const char* identifier;
        const char* pluginName;
        const char* manufacturer;
        std::optional<std::pair<std::string, std::string>> expected;   // identifier, architecture
    };

    // By these cases, an identifier match beats a name match, and native wins among identifier
    // matches; among name matches the later native entry wins, but the earlier x86_64 entry wins;
    // names compare byte for byte, and manufacturers and identifiers are case-sensitive.
    Case cases[] = {
        { "an identifier match in arm64 wins over a name match in native",
          makeLists ({ { "arm64", { { "/a/Id.vst3", "Other", "M" } } }, { "native", { { "/n/Named.vst3", "Wanted", "M" } } } }),
          "/a/Id.vst3", "Wanted", "M", std::pair { "/a/Id.vst3", "arm64" } },
        { "an identifier in native and x86_64 resolves to native",
          makeLists ({ { "native", { { "/p/P.vst3", "P", "M" } } }, { "x86_64", { { "/p/P.vst3", "P", "M" } } } }),
          "/p/P.vst3", "", "", std::pair { "/p/P.vst3", "native" } },
        { "an identifier in arm64 and native resolves to native",
          makeLists ({ { "arm64", { { "/p/P.vst3", "P", "M" } } }, { "native", { { "/p/P.vst3", "P", "M" } } } }),
          "/p/P.vst3", "", "", std::pair { "/p/P.vst3", "native" } },
        { "two name matches in native: the later one",
          makeLists ({ { "native", { { "/n/First.vst3", "Same", "M" }, { "/n/Second.vst3", "Same", "M" } } } }),
          "", "Same", "M", std::pair { "/n/Second.vst3", "native" } },
        { "two name matches in x86_64 only: the earlier one",
          makeLists ({ { "native", {} }, { "x86_64", { { "/x/First.vst3", "Same", "M" }, { "/x/Second.vst3", "Same", "M" } } } }),
          "", "Same", "M", std::pair { "/x/First.vst3", "x86_64" } },
        { "non-ASCII names compare byte for byte",
          makeLists ({ { "native", { { "/n/Grun.vst3", "Gr\xc3\xbcn", "M" } } } }),
          "", "Gr\xc3\xbcn", "M", std::pair { "/n/Grun.vst3", "native" } },
        { "no lists at all",
          makeLists ({}), "/p/P.vst3", "P", "M", std::nullopt },
        { "a manufacturer in another letter case",
          makeLists ({ { "native", { { "/n/P.vst3", "P", "Maker" } } } }), "", "P", "maker", std::nullopt },
        { "an identifier that differs only in letter case",
          makeLists ({ { "native", { { "/n/P.vst3", "P", "M" } } } }), "/n/p.vst3", "", "", std::nullopt },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A reply that has a value must also have found set; no value means no match.
        const auto reply = resolvePlugin (c.lists, c.identifier, c.pluginName, c.manufacturer);
        ASSERT_EQ (reply.has_value(), c.expected.has_value());

        if (reply.has_value())
        {
            EXPECT_TRUE (reply->found);
            EXPECT_EQ (reply->identifier, c.expected->first);
            EXPECT_EQ (reply->architecture, c.expected->second);
        }
    }
}

TEST (PluginResolution, TheReplyIsCompactWithSortedKeys)
{
    std::string text;
    // The fields are given as found, identifier and architecture, in that order.
    encodeResolvePluginReply (text, { true, "/usr/lib/vst3/Gr\xc3\xbcn.vst3", "native" });
    // Keys come out sorted with no spaces, and the UTF-8 name is written as its raw bytes, not
    // escaped.
    EXPECT_EQ (text, "{\"architecture\":\"native\",\"found\":true,\"identifier\":\"/usr/lib/vst3/Gr\xc3\xbcn.vst3\"}");
}
} // namespace
