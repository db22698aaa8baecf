/*
 * Tests how the host keeps its plugin search paths: two "use the default folders" flags and a
 * folder list each for VST and VST3. The tests write them as one XML settings value, read that
 * value back leniently into the same four members, and turn them into the folders a scan uses.
 * SearchPaths holds the four values and lends them through members() to searchPathSettingsToXml,
 * readSearchPathSettings and foldersToScan. The file tests write through one opened settings
 * object and read through another, so each write and each read goes through its own opened
 * settings file.
 */
#include "host/SearchPathSettings.h"
#include "scanning/DefaultPluginFolders.h"

#include "support/TemporarySettings.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>
#include <vector>

namespace
{

/** Stands in for the host's four members. */
struct SearchPaths
{
    bool useVst = true;
    bool useVst3 = true;
    std::vector<std::string> vst;
    std::vector<std::string> vst3;

    // readSearchPathSettings fills a SearchPaths through the result of this call and the test then
    // compares the struct itself, so the test relies on SearchPathMembers referring to these four
    // fields.
    SearchPathMembers members() { return { useVst, useVst3, vst, vst3 }; }

    // All four fields count, and the lists are compared in order, so EXPECT_EQ also catches
    // reordered, dropped or duplicated folders.
    bool operator== (const SearchPaths& other) const
    {
        return useVst == other.useVst && useVst3 == other.useVst3 && vst == other.vst && vst3 == other.vst3;
    }
};

// Lets gtest print SearchPaths in failure messages and in SCOPED_TRACE. Flags print as digits and
// each folder is quoted and followed by a space; for example { true, false, { "/a" }, {} } prints
// as vst 1 ["/a" ] vst3 0 [].
std::ostream& operator<< (std::ostream& out, const SearchPaths& paths)
{
    auto list = [&] (const std::vector<std::string>& folders) {
        out << "[";
        for (const auto& folder : folders)
            out << "\"" << folder << "\" ";
        out << "]";
    };

    out << "vst " << paths.useVst << " ";
    list (paths.vst);
    out << " vst3 " << paths.useVst3 << " ";
    list (paths.vst3);
    return out;
}

/** A settings file of the test's own, written as the host writes it. */
class SearchPathSettingFile : public ::testing::Test
{
protected:
    // Each call opens a new settings object on the same file, and callers use it for one statement
    // only, so a read never answers from the object that did the write.
    std::unique_ptr<juce::PropertiesFile> openSettings()
    {
        return support::openSettingsFile (folder.getFile().getChildFile ("test.settings"));
    }

    // Only its path is used: the settings file is made as a child of it.
    juce::TemporaryFile folder;
};

TEST_F (SearchPathSettingFile, IsStoredAsOneLineOfXmlWithFlagsAsDigitsAndOneElemPerFolder)
{
    // The second folder holds &, quotes, < and >, so the expected text shows them escaped as
    // entities. The false VST3 flag shows as "0", and the empty VST3 list shows as a self-closing
    // element.
    SearchPaths paths { true, false, { "/home/u/My Plugins", "/opt/a&b \"q\" <x>" }, {} };

    openSettings()->setValue (searchPathsSettingKey, searchPathSettingsToXml (paths.members()).get());

    EXPECT_EQ (openSettings()->getValue (searchPathsSettingKey).toStdString(),
               "<SearchPathSettings useVstDefaultSearchPaths=\"1\" useVst3DefaultSearchPaths=\"0\">"
               "<vstSearchPaths><Elem v=\"/home/u/My Plugins\"/><Elem v=\"/opt/a&amp;b &quot;q&quot; &lt;x&gt;\"/></vstSearchPaths>"
               "<vst3SearchPaths/>"
               "</SearchPathSettings>");
}

TEST_F (SearchPathSettingFile, WhatIsWrittenReadsBackToTheSameMembers)
{
    // Covers empty lists, Unicode, a tab, an empty entry and a repeated folder, all of which must
    // come back unchanged and in order.
    const SearchPaths cases[] = {
        { true, true, {}, {} },
        { false, true, { "/a" }, { "/b", "/c" } },
        { true, false, { "/with space/and;semicolon", "/ünïcødé/音", "" }, { "/x\ty", "/a\"b'c&d<e>f" } },
        { false, false, { "/same", "/same" }, {} },
    };

    for (const auto& written : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (written));
        // The copy is needed because written is const and members() is not.
        auto copy = written;
        openSettings()->setValue (searchPathsSettingKey, searchPathSettingsToXml (copy.members()).get());

        // The flags start opposite and the lists hold "/stale", so the test passes only if reading
        // sets both flags and replaces the lists rather than appending to them.
        SearchPaths read { ! written.useVst, ! written.useVst3, { "/stale" }, { "/stale" } };
        readSearchPathSettings (openSettings()->getXmlValue (searchPathsSettingKey).get(), read.members());
        EXPECT_EQ (read, written);
    }
}

TEST (SearchPathSettingParsing, StoredValuesAreReadLikeTheHostAlwaysHas)
{
    // What the members hold before the setting is read; a value that is ignored leaves them so.
    const SearchPaths before { false, true, { "/old" }, { "/old3" } };

    struct Case
    {
        const char* name;
        const char* stored; // nullptr: nothing stored
        SearchPaths expected;
    };

    // Each case starts from before. Only the cases whose value is not parsed keep it; any parsed
    // element resets both flags and both lists before filling them, which is why "/old" never
    // appears in a parsed result.
    const Case cases[] = {
        { "nothing stored", nullptr, before },
        { "not XML", "/usr/lib/vst", before },
        { "an empty value", "", before },
        { "VST off, VST3 on",
          R"(<SearchPathSettings useVstDefaultSearchPaths="0" useVst3DefaultSearchPaths="1"/>)",
          { false, true, {}, {} } },
        { "flags by first non-blank character",
          R"(<SearchPathSettings useVstDefaultSearchPaths="  yes" useVst3DefaultSearchPaths="T"/>)",
          { true, true, {}, {} } },
        { "other flag texts are off",
          R"(<SearchPathSettings useVstDefaultSearchPaths="2" useVst3DefaultSearchPaths="on"/>)",
          { false, false, {}, {} } },
        { "missing flags are off", "<SearchPathSettings/>", { false, false, {}, {} } },
        { "lists in order",
          R"(<SearchPathSettings useVstDefaultSearchPaths="1" useVst3DefaultSearchPaths="1">)"
          R"(<vstSearchPaths><Elem v="/a"/><Elem v="/b"/></vstSearchPaths>)"
          R"(<vst3SearchPaths><Elem v="/c"/></vst3SearchPaths></SearchPathSettings>)",
          { true, true, { "/a", "/b" }, { "/c" } } },
        { "an unknown child fills the VST3 list",
          R"(<SearchPathSettings><plugins><Elem v="/u"/></plugins></SearchPathSettings>)",
          { false, false, {}, { "/u" } } },
        { "tag names are case-sensitive",
          R"(<SearchPathSettings><VstSearchPaths><Elem v="/v"/></VstSearchPaths></SearchPathSettings>)",
          { false, false, {}, { "/v" } } },
        { "an entry of any name counts; a missing v is an empty path",
          R"(<SearchPathSettings><vstSearchPaths><Path v="/p"/><Elem/></vstSearchPaths></SearchPathSettings>)",
          { false, false, { "/p", "" }, {} } },
        { "two lists of one kind are joined",
          R"(<SearchPathSettings><vstSearchPaths><Elem v="/1"/></vstSearchPaths>)"
          R"(<vstSearchPaths><Elem v="/2"/></vstSearchPaths></SearchPathSettings>)",
          { false, false, { "/1", "/2" }, {} } },
        { "text between elements is no folder",
          R"(<SearchPathSettings>stray<vstSearchPaths>text<Elem v="/t"/></vstSearchPaths></SearchPathSettings>)",
          { false, false, { "/t" }, {} } },
        { "any root element is read", R"(<Other useVstDefaultSearchPaths="1"/>)", { true, false, {}, {} } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto members = before;
        // A null pointer reaches readSearchPathSettings for "nothing stored", and juce::parseXML's
        // result reaches it for every other case.
        const auto stored = c.stored != nullptr ? juce::parseXML (juce::String::fromUTF8 (c.stored)) : nullptr;
        readSearchPathSettings (stored.get(), members.members());
        EXPECT_EQ (members, c.expected);
    }
}

// When a kind's flag is on, its default folders come first and the user's folders follow in their
// own order. When the flag is off, only the user's folders are used.
TEST (SearchPathsOfAScan, AreTheDefaultsWhenSwitchedOnThenTheUsersFolders)
{
    juce::VSTPluginFormat vst;
    juce::VST3PluginFormat vst3;
    const auto vstDefaults = getDefaultPluginFolders (vst);
    const auto vst3Defaults = getDefaultPluginFolders (vst3);
    // Without defaults, the on and off results would be equal and the test would prove nothing
    // about the flags.
    ASSERT_GT (vstDefaults.getNumPaths(), 0);
    ASSERT_GT (vst3Defaults.getNumPaths(), 0);

    // Builds the expected text with the same FileSearchPath add and toString calls, so the
    // separator comes from JUCE and not from the test.
    auto joined = [] (juce::FileSearchPath path, const std::vector<std::string>& more) {
        for (const auto& folder : more)
            path.add (juce::File (folder));
        return path.toString().toStdString();
    };

    SearchPaths paths { true, false, { "/home/u/vst", "relative/folder", "", "/home/u/vst" }, { "/home/u/vst3" } };

    // Relative and empty entries are dropped; a scan drops missing and nested folders later.
    EXPECT_EQ (foldersToScan (vst, paths.members()).toString().toStdString(),
               joined (vstDefaults, { "/home/u/vst", "/home/u/vst" }));
    EXPECT_EQ (foldersToScan (vst3, paths.members()).toString().toStdString(), "/home/u/vst3");

    paths.useVst = false;
    paths.useVst3 = true;
    // With the VST flag off, only the user's absolute folders remain, the repeated one included,
    // joined by ';'.
    EXPECT_EQ (foldersToScan (vst, paths.members()).toString().toStdString(), "/home/u/vst;/home/u/vst");
    EXPECT_EQ (foldersToScan (vst3, paths.members()).toString().toStdString(), joined (vst3Defaults, { "/home/u/vst3" }));
}

} // namespace
