/*
 * Holds PluginList to JUCE's KnownPluginList as a reference. The same additions and blacklist
 * entries go to both lists. The XML each writes, the XML after reading it back, and every addType
 * return value must match. Further tests cover reading odd stored XML and the per-file queries
 * PluginList offers beyond JUCE's list.
 */
#include "scanning/PluginListFixtures.h"
#include "scanning/PluginTypeChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
using fixtures::makeType;

juce::String textOf (const juce::XmlElement& xml)
{
    // One line with no header, so layout differences cannot affect the comparison.
    return xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

/** One step done to both lists: a type added, or a blacklist entry. */
struct Step
{
    std::optional<juce::PluginDescription> type;
    // Used only when type is empty; a step that adds a type leaves this empty.
    juce::String blacklisted;
};

Step add (const fixtures::TypeFields& fields) { return { makeType (fields), {} }; }
Step blacklist (const char* file) { return { std::nullopt, file }; }

/** The same steps given to JUCE's own list and to ours: the stored text must be the same. */
void expectTheSameXmlAsJuce (const std::vector<Step>& steps)
{
    juce::KnownPluginList juceList;
    PluginList ours;

    for (const auto& step : steps)
    {
        if (step.type.has_value())
            EXPECT_EQ (ours.addType (*step.type), juceList.addType (*step.type));
        else
        {
            juceList.addToBlacklist (step.blacklisted);
            ours.addToBlacklist (step.blacklisted);
        }
    }

    const auto juceXml = juceList.createXml();
    EXPECT_EQ (textOf (*ours.createXml()), textOf (*juceXml));

    // Read back, and written again: the order turns round each time, as JUCE's does.
    juce::KnownPluginList juceReadBack;
    juceReadBack.recreateFromXml (*juceXml);
    PluginList oursReadBack;
    // Both read JUCE's XML rather than their own, so a difference in reading cannot hide behind a
    // difference in writing.
    oursReadBack.recreateFromXml (*juceXml);
    EXPECT_EQ (textOf (*oursReadBack.createXml()), textOf (*juceReadBack.createXml()));
    EXPECT_EQ (oursReadBack.getNumTypes(), juceReadBack.getNumTypes());
    EXPECT_EQ (oursReadBack.getBlacklistedFiles(), juceReadBack.getBlacklistedFiles());
}

TEST (PluginList, KeepsTypesAndBlacklistAsJucesListDoesByteForByte)
{
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    // The cases cover an empty list, several files, one file with two ids, a type added again with
    // the same file and id but another maker, and a blacklist entry repeated.
    const Case cases[] = {
        { "nothing", {} },
        { "types of several files", { add ({ "B", "/b.so", "VST" }), add ({ "A", "/a.vst3" }), add ({ "C", "/c.so", "VST", "M", 3 }) } },
        { "a file of several types", { add ({ "One", "/shell.so", "VST", "M", 1 }), add ({ "Two", "/shell.so", "VST", "M", 2 }),
                                       add ({ "Other", "/other.so", "VST" }) } },
        { "a duplicate takes the place of the first", { add ({ "A", "/a.so", "VST", "Old maker", 7 }), add ({ "B", "/b.so", "VST" }),
                                                        add ({ "A", "/a.so", "VST", "New maker", 7 }) } },
        { "the blacklist in its order, once each", { blacklist ("/z.so"), add ({ "A", "/a.so", "VST" }), blacklist ("/b.so"),
                                                     blacklist ("/z.so") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectTheSameXmlAsJuce (c.steps);
    }
}

TEST (PluginList, ReadsStoredDuplicatesAndForeignElementsAsJucesListDoes)
{
    // The stored text holds the same type twice with different makers, an unknown element between
    // them, and one blacklist entry twice.
    const auto stored = juce::parseXML (
        "<KNOWNPLUGINS>" + textOf (*makeType ({ "A", "/a.so", "VST", "First maker", 5 }).createXml())
        + "<SOMETHING/>" + textOf (*makeType ({ "A", "/a.so", "VST", "Second maker", 5 }).createXml())
        + "<BLACKLISTED id=\"/x.so\"/><BLACKLISTED id=\"/x.so\"/></KNOWNPLUGINS>");
    ASSERT_NE (stored, nullptr);

    juce::KnownPluginList juceList;
    juceList.recreateFromXml (*stored);
    PluginList ours;
    ours.recreateFromXml (*stored);
    EXPECT_EQ (textOf (*ours.createXml()), textOf (*juceList.createXml()));

    // An element of another name empties the list.
    ours.recreateFromXml (juce::XmlElement ("PLUGINS"));
    EXPECT_EQ (ours.getNumTypes(), 0);
    EXPECT_TRUE (ours.getBlacklistedFiles().isEmpty());
}

TEST (PluginList, FindsTheTypesOfAFileAndTheBlacklistWithoutTheRestOfTheList)
{
    PluginList list;
    list.addType (makeType ({ "Two", "/shell.so", "VST", "M", 2 }));
    list.addType (makeType ({ "Other", "/other.so", "VST" }));
    list.addType (makeType ({ "One", "/shell.so", "VST", "M", 1 }));
    list.addToBlacklist ("/crash.so");

    const auto shell = list.getTypesForFile ("/shell.so");
    ASSERT_EQ (shell.size(), 2u);
    EXPECT_EQ (shell[0]->name, "One");   // the list's order: the newest first
    EXPECT_EQ (shell[1]->name, "Two");
    EXPECT_EQ (choosePluginType (shell)->name, "One");
    // choosePluginType over a file's types and findPluginTypeForFile over the whole list must
    // settle on the same type.
    EXPECT_EQ (choosePluginType (shell)->name, findPluginTypeForFile (list.getTypes(), "/shell.so")->name);
    EXPECT_TRUE (list.getTypesForFile ("/SHELL.so").empty());
    EXPECT_TRUE (list.isBlacklisted ("/crash.so"));
    EXPECT_FALSE (list.isBlacklisted ("/shell.so"));

    std::vector<juce::String> files;
    // Each file is visited once, though /shell.so has two types; /other.so comes first here
    // although /shell.so was added first.
    list.forEachFile ([&] (const juce::String& file, const auto&) { files.push_back (file); });
    EXPECT_EQ (files, (std::vector<juce::String> { "/other.so", "/shell.so" }));
}

} // namespace
