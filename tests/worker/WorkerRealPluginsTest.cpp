#include "PageSession.h"

#include <algorithm>

/*  Debian's own VST2 plug-ins in a real worker: what only a real plug-in shows. A look-ahead
    limiter's latency reaches the page as the plug-in states it.
*/
namespace worker_test
{
namespace
{

constexpr const char* limiterPath = "/usr/lib/vst/lsp-plugins/limiter-stereo.so";

/** A worker at the rate and block size, whose list holds the plug-in file's types, with a page
    that has instantiated it. */
struct RealPluginWorker
{
    RealPluginWorker (WorkerFolder& folder, const std::string& pluginFile, int sampleRate)
    {
        juce::VSTPluginFormat format;
        folder.storePluginLists ({ { "native", scanTypes (format, pluginFile) } });

        Startup startup;
        startup.sampleRate = std::to_string (sampleRate);
        started = worker.start (folder, startup);

        if (started)
        {
            page = std::make_unique<PageSession> (worker.port);
            loaded = page->instantiate (pluginFile);
        }
    }

    StartedWorker worker;
    bool started = false;
    std::unique_ptr<PageSession> page;
    std::string loaded;
};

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

} // namespace
} // namespace worker_test
