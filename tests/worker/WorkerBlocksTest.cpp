#include "PageSession.h"

/*  Audio blocks from the page through a real worker process to a real plug-in and back: the
    fixture gain plug-in, whose output can be predicted sample by sample, and a VST2 plug-in from
    Debian.
*/
namespace worker_test
{
namespace
{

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

} // namespace
} // namespace worker_test
