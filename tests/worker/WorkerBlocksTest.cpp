#include "PageSession.h"

/*  Audio blocks from the page through a real worker process to a real plug-in and back: the
    fixture gain plug-in, whose output can be predicted sample by sample, VST2 fixtures and
    VST2 plug-ins from Debian, among them plug-ins with a sidechain, which show all their inputs
    as one bus.
*/
namespace worker_test
{
namespace
{

constexpr const char* amplitudeImposerPath = "/usr/lib/vst/AmplitudeImposer-vst.so";
constexpr const char* sidechainCompressorPath = "/usr/lib/vst/lsp-plugins/sc-compressor-stereo.so";

juce::Array<juce::PluginDescription> vst2Types (const std::string& path)
{
    juce::VSTPluginFormat format;
    return scanTypes (format, path);
}

/** A sine of the amplitude at 1 kHz (at 48 kHz), continuing from sample first on. */
std::vector<float> sine (float amplitude, std::uint64_t first, std::uint32_t count = 128)
{
    std::vector<float> samples;

    for (std::uint32_t i = 0; i < count; ++i)
        samples.push_back (amplitude * float (std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * double (first + i) / 48000.0)));

    return samples;
}

float rootMeanSquare (const std::vector<float>& samples)
{
    double sum = 0.0;

    for (auto sample : samples)
        sum += double (sample) * double (sample);

    return float (std::sqrt (sum / double (samples.size())));
}

class WorkerBlocksTest : public ::testing::Test
{
protected:
    void start (const juce::Array<juce::PluginDescription>& types, const std::string& file)
    {
        folder.storePluginLists ({ { "native", types } });
        ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
        page = std::make_unique<PageSession> (worker.port);
        ASSERT_EQ (page->instantiate (file), R"({"event":"loaded"})") << folder.readOutput();
    }

    WorkerFolder folder;
    StartedWorker worker;
    std::unique_ptr<PageSession> page;
};

TEST_F (WorkerBlocksTest, TheGainPluginAppliesAutomationAtItsSampleOffsetsAndPassesMidiThrough)
{
    start (gainTypes(), fixtures::gainVst3().string());

    auto block = plainBlock (0xDEADBEEF);
    block.stride = 32;

    // Gain 1 for the first two steps of 32 samples, then 0.5 (the parameter is gain / 2).
    block.automations.push_back ({ 0, { { 0, 0.5f }, { 2, 0.25f } } });
    block.midi = { { 5, { 0x90, 60, 100 } }, { 100, { 0x80, 60, 0 } } };

    const auto reply = page->process (block);

    EXPECT_EQ (reply.tag, 0xDEADBEEF);
    EXPECT_EQ (reply.midi, block.midi);

    for (std::uint32_t i = 0; i < block.numSamples; ++i)
    {
        const float gain = i < 64 ? 1.0f : 0.5f;
        ASSERT_FLOAT_EQ (reply.left[i], gain * block.left[i]) << "sample " << i;
        ASSERT_FLOAT_EQ (reply.right[i], gain * block.right[i]) << "sample " << i;
    }
}

TEST_F (WorkerBlocksTest, ARefusedBlockIsAnsweredWithAnErrorAndTheNextOneIsProcessed)
{
    start (gainTypes(), fixtures::gainVst3().string());

    struct Case
    {
        const char* name;
        std::string frame;
        std::string error;
    };

    auto tooLong = plainBlock();
    tooLong.numSamples = 256;   // the worker was started for blocks of 128
    tooLong.stride = 256;

    auto badStride = plainBlock();
    badStride.stride = 48;

    const Case cases[] {
        { "tag and end mark only", std::string ("\x01\x00\x00\x00\xff\xff\xff\xff", 8), "message too short" },
        { "longer than the worker's blocks", tooLong.toFrame(), "block.numSamplesPerChannel must be between 1 and bufferSize" },
        { "stride that does not divide the block", badStride.toFrame(), "block.numSamplesPerChannel must be divisible by block.parameterSampleStride" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        page->client->sendBinary (test.frame);
        EXPECT_EQ (page->readText(), nlohmann::json ({ { "error", test.error } }).dump());

        const auto block = plainBlock (7);
        const auto reply = page->process (block);
        EXPECT_EQ (reply.tag, 7u);
        EXPECT_TRUE (PageSession::hasGain (reply, block, 1.0f));
    }
}

TEST_F (WorkerBlocksTest, ADebianVst2PluginProcessesBlocks)
{
    if (! juce::File (mverbPath).existsAsFile())
        GTEST_SKIP() << mverbPath << " is missing: install dpf-plugins-vst";

    const auto types = mverbTypes();
    ASSERT_FALSE (types.isEmpty());
    start (types, mverbPath);

    bool outputDiffers = false;

    for (std::uint32_t tag = 0; tag < 50; ++tag)
    {
        // A click every block, so that the reverb has something to work on.
        auto block = plainBlock (tag);
        block.left[0] = block.right[0] = 1.0f;
        const auto reply = page->process (block);

        ASSERT_EQ (reply.tag, tag);

        for (std::uint32_t i = 0; i < block.numSamples; ++i)
        {
            ASSERT_TRUE (std::isfinite (reply.left[i]) && std::isfinite (reply.right[i])) << "block " << tag << ", sample " << i;
            outputDiffers = outputDiffers || reply.left[i] != block.left[i] || reply.right[i] != block.right[i];
        }
    }

    EXPECT_TRUE (outputDiffers);
}

/** Plays a main signal and a sidechain through io 0 and io 1 for a quarter of a second and
    returns the level of the main output over its last tenth; automations go with every block. */
float mainOutputLevel (PageSession& page, float mainAmplitude, float sidechainAmplitude, std::uint64_t& position,
                       const std::vector<Automation>& automations = {})
{
    constexpr int numBlocks = 94;   // 0.25 s of blocks of 128 at 48 kHz
    std::vector<float> lastOutput;

    for (int b = 0; b < numBlocks; ++b, position += 128)
    {
        Block block;
        block.tag = std::uint32_t (b);
        block.automations = automations;
        block.left = block.right = sine (mainAmplitude, position);
        block.moreInputs = { { sine (sidechainAmplitude, position), sine (sidechainAmplitude, position) } };

        const auto reply = page.process (block);

        if (b >= numBlocks - 38)
            lastOutput.insert (lastOutput.end(), reply.left.begin(), reply.left.end());
    }

    return rootMeanSquare (lastOutput);
}

TEST_F (WorkerBlocksTest, AmplitudeImposerTakesTheAmplitudeItImposesFromIoOne)
{
    // Four inputs on one bus: the main signal on channels 0 and 1, the amplitude on 2 and 3.
    if (! juce::File (amplitudeImposerPath).existsAsFile())
        GTEST_SKIP() << amplitudeImposerPath << " is missing: install dpf-plugins-vst";

    start (vst2Types (amplitudeImposerPath), amplitudeImposerPath);
    std::uint64_t position = 0;

    const auto driven = mainOutputLevel (*page, 0.5f, 0.5f, position);
    const auto undriven = mainOutputLevel (*page, 0.5f, 0.0f, position);

    EXPECT_GT (driven, 0.05f) << "io 1 does not reach the plug-in";
    EXPECT_LT (undriven, 0.01f);
}

TEST_F (WorkerBlocksTest, ALoudSidechainOnIoOneLowersTheOutputOfASidechainCompressor)
{
    if (! juce::File (sidechainCompressorPath).existsAsFile())
        GTEST_SKIP() << sidechainCompressorPath << " is missing: install lsp-plugins-vst";

    start (vst2Types (sidechainCompressorPath), sidechainCompressorPath);

    // Parameter 5 is the sidechain type; 1 selects the external sidechain. The main signal stays
    // below the threshold of -12 dB, the sidechain goes far above it.
    const std::vector<Automation> externalSidechain { { 5, { { 0, 1.0f } } } };
    std::uint64_t position = 0;

    const auto quietSidechain = mainOutputLevel (*page, 0.1f, 0.0f, position, externalSidechain);
    const auto loudSidechain = mainOutputLevel (*page, 0.1f, 1.0f, position, externalSidechain);

    EXPECT_GT (quietSidechain, 0.05f);
    EXPECT_LT (loudSidechain, 0.5f * quietSidechain) << "quiet " << quietSidechain << ", loud " << loudSidechain;
}

TEST_F (WorkerBlocksTest, AVst2WithOneWideOutputBusReturnsAnIoPerChannelPair)
{
    // Two inputs, six outputs on one bus: the low, mid and high bands on ios 0, 1 and 2.
    constexpr const char* splitterPath = "/usr/lib/vst/3BandSplitter-vst.so";

    if (! juce::File (splitterPath).existsAsFile())
        GTEST_SKIP() << splitterPath << " is missing: install dpf-plugins-vst";

    start (vst2Types (splitterPath), splitterPath);

    Reply reply;

    for (std::uint32_t b = 0; b < 20; ++b)
    {
        Block block;
        block.tag = b;
        block.numOutputs = 3;
        block.left = block.right = sine (0.5f, b * 128);   // 1 kHz: the mid band
        reply = page->process (block);
    }

    ASSERT_EQ (reply.moreOutputs.size(), 2u);
    const auto low = rootMeanSquare (reply.left), mid = rootMeanSquare (reply.moreOutputs[0].left),
               high = rootMeanSquare (reply.moreOutputs[1].left);

    // The bands overlap, but each io carries its own, and the mid band holds most of the tone.
    EXPECT_GT (low, 0.01f);
    EXPECT_GT (high, 0.01f);
    EXPECT_GT (mid, 1.5f * std::max (low, high)) << "low " << low << ", mid " << mid << ", high " << high;
}

/** Channel c of a block's input ios or of a reply's output ios: io c / 2, left or right. */
std::vector<float>& channelOf (std::vector<float>& left, std::vector<float>& right, std::vector<StereoIo>& more, int channel)
{
    if (channel < 2)
        return channel == 0 ? left : right;

    auto& io = more.at (std::size_t (channel / 2 - 1));
    return channel % 2 == 0 ? io.left : io.right;
}

TEST (WorkerOneBusVst2Test, EveryChannelOfAOneBusVst2IsItsIosLeftOrRightAlsoWithAnOddCount)
{
    // The fixture reports on output channel k what input channel k heard. Io i is channels 2i and
    // 2i + 1; with an odd count the last io has a left only, its right reaches nothing and comes
    // back silent.
    WorkerFolder folder;

    for (const int numChannels : fixtures::channelLevels::channelCounts)
    {
        SCOPED_TRACE (std::to_string (numChannels) + " channels");
        RealPluginWorker plugin (folder, fixtures::channelLevelsVst2 (numChannels).string(), 48000);
        ASSERT_TRUE (plugin.started) << folder.readOutput();
        ASSERT_EQ (plugin.loaded, R"({"event":"loaded"})") << folder.readOutput();

        const auto numIos = (numChannels + 1) / 2;
        const auto levelSentOn = [] (int channel) { return float (channel + 1) / 8.0f; };

        Block block;
        block.numOutputs = std::uint32_t (numIos);
        block.moreInputs.resize (std::size_t (numIos - 1));

        for (int channel = 0; channel < 2 * numIos; ++channel)
            channelOf (block.left, block.right, block.moreInputs, channel).assign (128, levelSentOn (channel));

        auto reply = plugin.page->process (block);
        ASSERT_EQ (reply.moreOutputs.size(), std::size_t (numIos - 1));

        for (int channel = 0; channel < 2 * numIos; ++channel)
        {
            const auto expected = channel < numChannels ? fixtures::channelLevels::levelOfChannel (channel, levelSentOn (channel)) : 0.0f;
            const auto& samples = channelOf (reply.left, reply.right, reply.moreOutputs, channel);

            EXPECT_EQ (samples, std::vector<float> (128, expected)) << "io " << channel / 2 << (channel % 2 == 0 ? " left" : " right");
        }
    }
}

TEST (WorkerOneBusVst2Test, AStereoPluginWithAMonoSidechainTakesItFromIoOnesLeft)
{
    // The imposer's output is its main input times the level on its third input.
    WorkerFolder folder;
    RealPluginWorker imposer (folder, fixtures::sidechainImposerVst2().string(), 48000);
    ASSERT_TRUE (imposer.started) << folder.readOutput();
    ASSERT_EQ (imposer.loaded, R"({"event":"loaded"})") << folder.readOutput();

    struct Case
    {
        const char* name;
        std::optional<StereoIo> sidechain;
        float gain;
    };

    const auto steady = [] (float left, float right) { return StereoIo { std::vector<float> (128, left), std::vector<float> (128, right) }; };

    const Case cases[] {
        { "half level", steady (0.5f, 0.0f), 0.5f },
        { "no io 1", std::nullopt, 0.0f },
        { "full level", steady (1.0f, 0.0f), 1.0f },
        { "silent", steady (0.0f, 0.0f), 0.0f },
        { "on the right only, which has no channel", steady (0.0f, 1.0f), 0.0f },
        { "a quarter on the left, loud on the right", steady (-0.25f, 1.0f), 0.25f },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        auto block = plainBlock();

        if (test.sidechain.has_value())
            block.moreInputs = { *test.sidechain };

        const auto reply = imposer.page->process (block);

        for (std::uint32_t i = 0; i < block.numSamples; ++i)
        {
            ASSERT_FLOAT_EQ (reply.left[i], test.gain * block.left[i]) << "sample " << i;
            ASSERT_FLOAT_EQ (reply.right[i], test.gain * block.right[i]) << "sample " << i;
        }
    }
}

/** MIDI events no plug-in may be handed, each with the sample offset it is sent at. */
std::vector<MidiEvent> malformedMidi()
{
    return {
        { 3, { 0xF0 } },                         // system exclusive start alone
        { 10, { 0xF0, 0x7E, 0x01, 0x02 } },      // system exclusive without its end
        { 20, { 0x90, 60 } },                    // a status byte short of its data
        { 30, { 0x45 } },                        // a lone data byte
        { 40, { 0xF7 } },                        // system exclusive end alone
    };
}

TEST_F (WorkerBlocksTest, MalformedMidiNeverReachesTheGainPluginAndWellFormedEventsKeepTheirOffsets)
{
    start (gainTypes(), fixtures::gainVst3().string());

    // The gain plug-in hands its MIDI back: what it was given is what the page gets.
    const std::vector<MidiEvent> wellFormed { { 0, { 0x90, 60, 100 } }, { 64, { 0xF0, 0x7E, 0x01, 0xF7 } }, { 127, { 0x80, 60, 0 } } };

    for (const auto& event : malformedMidi())
    {
        SCOPED_TRACE (event.sampleOffset);
        auto block = plainBlock (event.sampleOffset);
        block.midi = wellFormed;
        block.midi.insert (block.midi.begin() + 1, event);

        const auto reply = page->process (block);
        EXPECT_EQ (reply.tag, event.sampleOffset);
        EXPECT_EQ (reply.midi, wellFormed);
    }

    EXPECT_TRUE (PageSession::hasGain (page->process (plainBlock()), plainBlock(), 1.0f));
}

TEST_F (WorkerBlocksTest, MalformedMidiNeverReachesADebianSynthAndItsNoteStartsAtItsOffset)
{
    if (! juce::File (nekobiPath).existsAsFile())
        GTEST_SKIP() << nekobiPath << " is missing: install dpf-plugins-vst";

    start (vst2Types (nekobiPath), nekobiPath);

    auto block = plainBlock (1);
    block.midi = malformedMidi();
    block.midi.push_back ({ 64, { 0x90, 57, 127 } });

    const auto reply = page->process (block);

    for (std::uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ (reply.left[i], 0.0f) << "sound before the note, at sample " << i;

    EXPECT_GT (rootMeanSquare ({ reply.left.begin() + 64, reply.left.end() }), 0.0f);

    // The worker goes on serving.
    EXPECT_EQ (page->process (plainBlock (2)).tag, 2u);
}

} // namespace
} // namespace worker_test
