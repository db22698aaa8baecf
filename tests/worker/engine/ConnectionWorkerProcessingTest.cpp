/*
 * Checks how the worker runs a hosted plug-in over shared-memory blocks. It covers preparing the
 * plug-in, which output ios carry plug-in output, request samples or silence, latency reporting,
 * non-finite automation values, and blocks that arrive before any plug-in exists. Each test builds
 * an EngineHarness around the recording format and usually waits for the asynchronous load. It
 * then hands a block from makeBlock to handleShmMessage on the test's own thread and reads the
 * reply back out of that same block. The fixture's load must run before recorder() or harness is
 * touched, since harness is empty until then.
 */
#include "BlockMessages.h"
#include "EngineHarness.h"

#include <cmath>
#include <limits>

namespace engine_test
{
namespace
{

class ConnectionWorkerProcessingTest : public ::testing::Test
{
protected:
    // Defaults to the recording plug-in's standard setup and 128-sample blocks, then blocks until
    // the harness reports the plug-in loaded.
    void load (recording::Setup setup = {}, int bufferSize = 128)
    {
        harness = EngineHarness::recording (std::move (setup), bufferSize);
        ASSERT_TRUE (harness->waitUntilLoaded());
    }

    recording::RecordingProcessor& recorder() { return harness->recorder(); }

    std::unique_ptr<EngineHarness> harness;
};

TEST_F (ConnectionWorkerProcessingTest, PreparesThePlugInWithTheWorkersRateAndBlockSize)
{
    load ({}, 256);
    // The test passes no rate, so the prepared rate is whatever the harness runs the worker at.
    EXPECT_EQ (recorder().preparedRate, 48000.0);
    EXPECT_EQ (recorder().preparedBlockSize, 256);
    // One load report, not one per prepare call.
    EXPECT_EQ (harness->snapshot().loaded, 1);
}

TEST (ConnectionWorkerRouting, OutputIosWithoutABusKeepTheRequestsSamplesAndOnlyUnfilledOnesComeBackSilent)
{
    // What each output io of the reply carries: the plug-in's output (here twice its input, or
    // silence where no input reached the bus), the request's own samples, or silence.
    enum class Out { doubled, pluginSilence, request, silent };
    enum class Plugin { notLoadedYet, failedToLoad, oneBusEachWay, addsBuses };

    struct Case
    {
        const char* name;
        Plugin plugin;
        std::uint32_t numInputs;
        std::uint32_t numOutputs;
        std::vector<Out> expected;
    };

    // Tracing the first case: io 0 goes through the single bus and is doubled; io 1 had input
    // samples but no bus, so it keeps them; io 2 received no input, so it comes back silent. With
    // zero inputs the plug-in's bus hears nothing and outputs silence of its own.
    const Case cases[] = {
        { "one bus: a filled io without a bus keeps its samples", Plugin::oneBusEachWay, 2, 3, { Out::doubled, Out::request, Out::silent } },
        { "one bus: no inputs at all", Plugin::oneBusEachWay, 0, 2, { Out::pluginSilence, Out::silent } },
        { "buses added for every io", Plugin::addsBuses, 2, 3, { Out::doubled, Out::doubled, Out::pluginSilence } },
        { "buses added, fewer outputs than inputs", Plugin::addsBuses, 3, 2, { Out::doubled, Out::doubled } },
        { "before loading", Plugin::notLoadedYet, 2, 4, { Out::request, Out::request, Out::silent, Out::silent } },
        { "after a failed load", Plugin::failedToLoad, 1, 2, { Out::request, Out::silent } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        recording::Setup setup;
        setup.gain = 2.0f;
        // Only the addsBuses cases let the recording plug-in take one bus per io.
        setup.canAddBuses = c.plugin == Plugin::addsBuses;

        const auto creation = c.plugin == Plugin::failedToLoad ? recording::Creation::fails : recording::Creation::succeeds;
        // Built directly rather than through EngineHarness::recording so each case can choose
        // whether creation succeeds.
        EngineHarness harness (recording::RecordingFormat::description(),
                               [setup, creation] (juce::AudioPluginFormatManager& formats) { formats.addFormat (new recording::RecordingFormat (setup, creation)); });

        // Skipping the wait for notLoadedYet means the block arrives before the format has created
        // the plug-in.
        if (c.plugin != Plugin::notLoadedYet)
        {
            // waitUntilLoaded yields false when creation fails, so both loading outcomes are
            // checked here.
            EXPECT_EQ (harness.waitUntilLoaded(), c.plugin != Plugin::failedToLoad);
        }

        // Every channel starts with distinct samples, as an earlier block would have left them.
        auto block = makeBlock (16, c.numInputs, c.numOutputs);
        harness.worker->handleShmMessage (*block);

        // Io n covers channels 2n and 2n+1, so io 1 is channels 2 and 3; every case lists one
        // expectation per output io.
        for (std::size_t io = 0; io < c.expected.size(); ++io)
            for (const auto channel : { 2 * io, 2 * io + 1 })
                for (std::size_t i = 0; i < 16; ++i)
                {
                    const auto request = distinctSample (channel, i);
                    // pluginSilence and silent both compare against zero; they differ only in why
                    // the io is silent.
                    const auto expected = c.expected[io] == Out::doubled ? 2.0f * request
                                        : c.expected[io] == Out::request ? request
                                                                         : 0.0f;
                    // ASSERT ends the test at the first wrong sample instead of reporting every
                    // sample of a broken io.
                    ASSERT_EQ (block->audio[channel][i], expected) << "io " << io << ", channel " << channel << ", sample " << i;
                }
    }
}

TEST_F (ConnectionWorkerProcessingTest, ALatencyReportedWhileThePlugInIsPreparedComesWithTheFirstBlock)
{
    recording::Setup setup;
    setup.latencyReportedWhilePreparing = 256;
    load (setup);

    auto block = makeBlock (32);
    harness->worker->handleShmMessage (*block);
    // A second block checks that the latency is reported once and not repeated.
    harness->worker->handleShmMessage (*block);
    EXPECT_EQ (harness->snapshot().latencies, std::vector<int> { 256 });

    // What the plug-in changed before it was ready is not a change the page made.
    runMessageLoopFor (std::chrono::milliseconds (300));
    // 300 ms outlasts the delay after which a tracked parameter change turns into a save.
    EXPECT_TRUE (harness->snapshot().savedStates.empty());
}

TEST (ConnectionWorkerAutomation, AValueThatIsNotANumberNeverReachesTheGainPlugIn)
{
    // The value is skipped: the parameter keeps the value it had, and the output stays finite.
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        // The lane is padded with its last value, so sub-blocks past its end repeat that value.
        std::vector<float> lane;           // one value per sub-block of 32 samples
        std::vector<float> expectedGains;  // the gain each sub-block is processed with
    };

    // The gain parameter is normalised to gain / 2; the plug-in starts at gain 1.
    const Case cases[] = {
        { "a NaN lane", { nan }, { 1.0f, 1.0f, 1.0f, 1.0f } },
        { "NaN and infinities between values", { 0.25f, nan, -infinity, 0.75f }, { 0.5f, 0.5f, 0.5f, 1.5f } },
        { "an infinity first", { infinity, 0.25f }, { 1.0f, 0.5f, 0.5f, 0.5f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto harness = EngineHarness::gain();
        ASSERT_TRUE (harness->waitUntilLoaded());

        // 128 samples on one io each way with 32-sample automation sub-blocks, giving the four
        // gains listed per case.
        auto block = makeBlock (128, 1, 1, 32);
        // Claims the next free automation slot and counts it in numParameterAutomations.
        auto& automation = block->parameterAutomations[block->numParameterAutomations++];
        // Filling first and copying the lane over it leaves the lane's last value in every slot
        // after the lane.
        std::fill (automation.values.begin(), automation.values.end(), c.lane.back());
        std::copy (c.lane.begin(), c.lane.end(), automation.values.begin());

        harness->worker->handleShmMessage (*block);

        // The one io spans channels 0 and 1; the expected gain is picked by the sample's
        // sub-block, i / 32.
        for (std::size_t channel = 0; channel < 2; ++channel)
            for (std::size_t i = 0; i < 128; ++i)
                ASSERT_EQ (block->audio[channel][i], c.expectedGains[i / 32] * distinctSample (channel, i)) << "channel " << channel << ", sample " << i;
    }
}

TEST (ConnectionWorkerBeforeLoading, BlocksPassThroughAndTransportsAreNotAnswered)
{
    // The recording format creates the plug-in in a later message, which never runs here.
    auto harness = EngineHarness::recording();

    auto block = makeBlock (64, 1, 1);
    addMidi (*block, 3, { 0x90, 60, 100 });
    // Set so the test can see that a reset request is consumed even with no plug-in to reset.
    block->resetRequested = true;
    const auto before = block->audio;

    harness->worker->handleShmMessage (*block);

    // Audio and MIDI come back exactly as sent.
    EXPECT_EQ (block->audio, before);
    EXPECT_EQ (block->numMidiEvents, 1u);
    EXPECT_FALSE (block->resetRequested);

    auto transport = std::make_unique<ShmMessage>();
    makeTransport (*transport, 120.0f, 0);
    // A marker value: any answer to the transport would overwrite it.
    transport->samplesLatency = 77;
    harness->worker->handleShmMessage (*transport);
    EXPECT_EQ (transport->samplesLatency, 77);
}

} // namespace
} // namespace engine_test
