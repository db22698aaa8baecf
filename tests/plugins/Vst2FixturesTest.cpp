/*
 * Tests VST2 fixtures loaded in this process: a shell plug-in holding the types listed in
 * shell::types, and two files that hold no plug-in at all. Each test gets its own InProcessHost.
 * The shell's types must be described in the order of shell::types with matching identities, and
 * each must load as itself and multiply every sample by its polarity. Files without a plug-in must
 * give no descriptions and fail to load, leaving JUCE's reason in lastError.
 */
#include "plugins/InProcessHost.h"
#include "support/Fixtures.h"

#include <string_view>

namespace fixtures
{
namespace
{

juce::String toJuce (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), int (text.size()));
}

class Vst2FixturesTest : public ::testing::Test
{
protected:
    InProcessHost host;
};

TEST_F (Vst2FixturesTest, ShellListsBothOfItsTypesInOrder)
{
    const auto descriptions = host.describe (shellPairVst2(), "VST");
    ASSERT_EQ (descriptions.size(), shell::types.size());

    // Descriptions are matched to shell::types by index, so describe must list them in the same
    // order.
    for (size_t i = 0; i < shell::types.size(); ++i)
    {
        const auto& type = shell::types[i];
        const auto& description = descriptions[i];
        SCOPED_TRACE (type.name);

        EXPECT_EQ (description.name, toJuce (type.name));
        EXPECT_EQ (description.descriptiveName, toJuce (type.name));
        EXPECT_EQ (description.uniqueId, type.uniqueId);
        // For these VST2 types the deprecated id equals the unique id.
        EXPECT_EQ (description.deprecatedUid, type.uniqueId);
        EXPECT_EQ (description.manufacturerName, toJuce (manufacturerName));
        EXPECT_EQ (description.pluginFormatName, "VST");
        EXPECT_EQ (description.category, "Effect");
        EXPECT_EQ (description.fileOrIdentifier, juce::String (shellPairVst2().string()));
        EXPECT_EQ (description.numInputChannels, 2);
        EXPECT_EQ (description.numOutputChannels, 2);
        // Every shell type reports a shared container, unlike the single-type gain bundle.
        EXPECT_TRUE (description.hasSharedContainer);
        EXPECT_FALSE (description.isInstrument);
    }
}

TEST_F (Vst2FixturesTest, EachShellTypeLoadsAsItselfAndProcesses)
{
    const auto descriptions = host.describe (shellPairVst2(), "VST");
    ASSERT_EQ (descriptions.size(), shell::types.size());

    for (size_t i = 0; i < shell::types.size(); ++i)
    {
        const auto& type = shell::types[i];
        SCOPED_TRACE (type.name);

        // Loaded from its description, not with loadOnly, which fails on a file holding more than
        // one type.
        auto instance = host.load (descriptions[i]);
        ASSERT_NE (instance, nullptr) << host.lastError;

        juce::PluginDescription loaded;
        instance->fillInPluginDescription (loaded);
        // Reading the description back from the loaded instance shows the shell created this type
        // and not just its first.
        EXPECT_EQ (loaded.uniqueId, type.uniqueId);

        constexpr int blockSize = 64;
        instance->prepareToPlay (48000.0, blockSize);
        const auto input = makeDistinctSamples (2, blockSize);
        auto buffer = input;
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        instance->releaseResources();

        // Exact comparison with input × polarity on both channels.
        for (int channel = 0; channel < 2; ++channel)
            for (int sample = 0; sample < blockSize; ++sample)
                ASSERT_EQ (buffer.getSample (channel, sample), input.getSample (channel, sample) * type.polarity);
    }
}

TEST_F (Vst2FixturesTest, FilesWithoutAPlugInGiveNoTypesAndDoNotLoad)
{
    for (const auto& file : { noEntryVst2(), notALibraryVst2() })
    {
        SCOPED_TRACE (file);
        ASSERT_TRUE (std::filesystem::is_regular_file (file));
        EXPECT_TRUE (host.describe (file, "VST").empty());

        // describe gives nothing for these files, so the description is built by hand with only
        // the format and the file set.
        juce::PluginDescription description;
        description.pluginFormatName = "VST";
        description.fileOrIdentifier = file.string();
        EXPECT_EQ (host.load (description), nullptr);
        // The failed load must also leave a reason in lastError.
        EXPECT_TRUE (host.lastError.isNotEmpty());
    }
}

} // namespace
} // namespace fixtures
