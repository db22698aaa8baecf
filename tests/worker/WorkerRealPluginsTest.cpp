#include "PageSession.h"

#include <algorithm>
#include <cmath>

/*  Debian's own VST2 plug-ins in a real worker: what only a real plug-in shows. A look-ahead
    limiter's latency reaches the page as the plug-in states it; a synth that reads the sample
    rate only when it is opened plays its notes at their pitch at every rate.
*/
namespace worker_test
{
namespace
{

constexpr const char* limiterPath = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";

TEST (WorkerRealPluginsTest, ALookAheadLimitersLatencyReachesThePageAsItsOutputIsDelayed)
{
    if (! std::filesystem::exists (limiterPath))
        GTEST_SKIP() << limiterPath << " is not installed (lsp-plugins-vst)";

    WorkerFolder folder;
    RealPluginWorker limiter (folder, limiterPath, 48000);
    ASSERT_TRUE (limiter.started) << folder.readOutput();
    ASSERT_EQ (limiter.loaded, R"({"event":"loaded"})") << folder.readOutput();

    // One impulse well below the limiter's threshold, then silence: where it comes out is the
    // delay the page must make up for.
    std::vector<float> output;
    std::vector<std::string> latencyEvents;

    for (int i = 0; i < 40; ++i)
    {
        Block block;
        block.left.assign (128, 0.0f);
        block.right.assign (128, 0.0f);

        if (i == 4)
            block.left[0] = block.right[0] = 0.25f;

        auto [reply, texts] = processCollectingTexts (*limiter.page, block);
        output.insert (output.end(), reply.left.begin(), reply.left.end());

        for (auto& text : texts)
            if (text.find ("samplesLatency") != std::string::npos)
                latencyEvents.push_back (text);
    }

    const auto impulseAt = 4 * 128;
    const auto peak = std::max_element (output.begin(), output.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    ASSERT_GT (std::abs (*peak), 0.1f) << "the impulse never came out";
    const auto measuredDelay = int (peak - output.begin()) - impulseAt;
    EXPECT_GT (measuredDelay, 0);

    const auto transport = R"({"op":"setTransportState","bpm":120,"beatNumerator":4,"beatDenominator":4,"samplePosition":0,)"
                           R"("sampleLoopStart":0,"sampleLoopEnd":0,"playing":true,"recording":false,"looping":false})";
    EXPECT_EQ (limiter.page->request (transport), nlohmann::json ({ { "samplesLatency", measuredDelay } }).dump());

    // The page heard of it as an event too, once, without asking.
    EXPECT_EQ (latencyEvents, std::vector<std::string> { nlohmann::json ({ { "samplesLatency", measuredDelay } }).dump() });
}

/** The fundamental frequency of a steady tone in Hz: the first lag at which the tone matches
    itself nearly as well as at its best lag (normalised autocorrelation, which keeps a lag of
    two periods from winning), refined between its neighbours. Searched from 50 Hz to 2 kHz. */
double fundamentalFrequency (const std::vector<float>& tone, double sampleRate)
{
    const auto firstLag = std::size_t (sampleRate / 2000.0), lastLag = std::size_t (sampleRate / 50.0);
    std::vector<double> match (lastLag + 2, 0.0);

    for (auto lag = firstLag - 1; lag <= lastLag + 1; ++lag)
    {
        double product = 0.0, earlier = 0.0, later = 0.0;

        for (std::size_t i = 0; i + lag < tone.size(); ++i)
        {
            product += double (tone[i]) * double (tone[i + lag]);
            earlier += double (tone[i]) * double (tone[i]);
            later += double (tone[i + lag]) * double (tone[i + lag]);
        }

        match[lag] = earlier > 0.0 && later > 0.0 ? product / std::sqrt (earlier * later) : 0.0;
    }

    const auto best = *std::max_element (match.begin() + std::ptrdiff_t (firstLag), match.begin() + std::ptrdiff_t (lastLag) + 1);

    for (auto lag = firstLag; lag <= lastLag; ++lag)
    {
        if (match[lag] < 0.9 * best || match[lag] < match[lag - 1] || match[lag] < match[lag + 1])
            continue;

        // The peak of the parabola through the lag and its neighbours.
        const auto curvature = match[lag - 1] - 2.0 * match[lag] + match[lag + 1];
        const auto offset = curvature != 0.0 ? 0.5 * (match[lag - 1] - match[lag + 1]) / curvature : 0.0;
        return sampleRate / (double (lag) + offset);
    }

    return 0.0;
}

TEST (WorkerRealPluginsTest, ADebianSynthPlaysANoteAtItsPitchAtEveryRate)
{
    // Nekobi builds its oscillators for the rate it is told when it is opened and ignores later
    // changes: it is only in tune when it was created at the worker's rate.
    if (! std::filesystem::exists (nekobiPath))
        GTEST_SKIP() << nekobiPath << " is not installed (dpf-plugins-vst)";

    constexpr int note = 57;
    constexpr double noteFrequency = 220.0;

    WorkerFolder folder;

    for (const int sampleRate : { 44100, 48000, 96000 })
    {
        SCOPED_TRACE ("at " + std::to_string (sampleRate) + " Hz");
        RealPluginWorker synth (folder, nekobiPath, sampleRate);
        ASSERT_TRUE (synth.started) << folder.readOutput();
        ASSERT_EQ (synth.loaded, R"({"event":"loaded"})") << folder.readOutput();

        // The note held for 0.3 s; its first 50 ms, where it settles, are left out.
        std::vector<float> tone;
        const auto numBlocks = std::uint32_t (0.3 * sampleRate / 128.0), settledFrom = std::uint32_t (0.05 * sampleRate);

        for (std::uint32_t b = 0; b < numBlocks; ++b)
        {
            Block block;
            block.tag = b;

            if (b == 0)
                block.midi = { { 0, { 0x90, note, 100 } } };

            const auto reply = synth.page->process (block);
            ASSERT_EQ (reply.tag, b);
            tone.insert (tone.end(), reply.left.begin(), reply.left.end());
        }

        tone.erase (tone.begin(), tone.begin() + settledFrom);
        EXPECT_NEAR (fundamentalFrequency (tone, sampleRate), noteFrequency, 0.01 * noteFrequency);
    }
}

TEST (WorkerRealPluginsTest, AVst2PluginThatAsksWhenItIsOpenedIsToldTheWorkersRateAndBlockSize)
{
    // The fixture asks only when it is opened, as Nekobi does, and plays what it was told; its
    // block size is something no Debian plug-in shows.
    struct Case
    {
        int sampleRate;
        int bufferSize;
    };

    const Case cases[] { { 44100, 64 }, { 48000, 128 }, { 96000, 1024 } };
    WorkerFolder folder;

    for (const auto& test : cases)
    {
        SCOPED_TRACE ("at " + std::to_string (test.sampleRate) + " Hz, blocks of " + std::to_string (test.bufferSize));
        RealPluginWorker plugin (folder, fixtures::openRateVst2().string(), test.sampleRate, test.bufferSize);
        ASSERT_TRUE (plugin.started) << folder.readOutput();
        ASSERT_EQ (plugin.loaded, R"({"event":"loaded"})") << folder.readOutput();

        Block block;
        block.numSamples = block.stride = std::uint32_t (test.bufferSize);
        const auto reply = plugin.page->process (block);

        EXPECT_EQ (reply.left.front(), float (test.sampleRate));
        EXPECT_EQ (reply.right.front(), float (test.bufferSize));
    }
}

} // namespace
} // namespace worker_test
