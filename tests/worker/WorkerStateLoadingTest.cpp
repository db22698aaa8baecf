#include "PageSession.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"
#include "support/Polling.h"
#include "worker/engine/SignedStateLoader.h"

/*  Signed states sent to a real worker with the gain plug-in: a flood of them, where the last
    one must win; a save right after a load, which must see the loaded state; and blocks that
    go on while a big state is decoded.
*/
namespace worker_test
{
namespace
{

const std::string gainFile = fixtures::gainVst3().string();

/** The base64 of a plug-in state signed with the host's key (the worker's seed), as a page
    keeps it. */
std::string signedByHost (const std::string& state)
{
    const auto seed = Startup {}.seed;
    const StateIntegrity::SigningContext host (seed.data(), seed.size());
    return base64Of (StateIntegrity::SignedState::sign (host, state));
}

/** The plug-in state of an "encodedState". */
std::string pluginStateOf (const std::string& encodedState)
{
    juce::MemoryOutputStream blob;
    juce::Base64::convertFromBase64 (blob, encodedState);
    return std::string (static_cast<const char*> (blob.getData()), blob.getDataSize()).substr (StateIntegrity::SignedState::stateOffset);
}

/** A plug-in state with bytes after it. The plug-in's format (JUCE's binary XML) reads only
    the length its header gives, so the padding makes a big state that loads as the original. */
std::string padded (const std::string& state, std::size_t extraBytes, char fill = 'x')
{
    return state + std::string (extraBytes, fill);
}

class WorkerStateLoadingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.storePluginLists ({ { "native", { gainTypes().getFirst() } } });
        ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
        page = std::make_unique<PageSession> (worker.port);
        ASSERT_EQ (page->instantiate (gainFile), R"({"event":"loaded"})");
    }

    /** The plug-in's state at a gain, as the worker hands it out; each gain asked for must
        differ from the one before. */
    std::string stateAtGain (float gain)
    {
        EXPECT_TRUE (page->waitForGain (gainBlock (gain), gain));
        return pluginStateOf (page->saveState());
    }

    /** The next state event that a save (not the periodic one) sent; nothing on time-out. */
    std::optional<std::string> nextSavedState (std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            const auto message = page->client->read (std::max (remaining, 1ms));

            if (message.data.empty())
                break;

            const auto event = nlohmann::json::parse (message.data);

            if (event.contains ("encodedState") && ! event.at ("periodic").get<bool>())
                return event.at ("encodedState").get<std::string>();
        }

        return std::nullopt;
    }

    WorkerFolder folder;
    StartedWorker worker;
    std::unique_ptr<PageSession> page;
};

TEST_F (WorkerStateLoadingTest, InAFloodOfStatesTheLastOneWins)
{
    const auto half = stateAtGain (0.5f);
    std::vector<std::pair<float, std::string>> lastStates;

    for (int flood = 0; flood < 10; ++flood)
    {
        const auto gain = static_cast<float> ((flood + 1) / 64.0);
        lastStates.emplace_back (gain, stateAtGain (gain));
    }

    for (const auto& [lastGain, lastState] : lastStates)
    {
        SCOPED_TRACE ("last gain " + std::to_string (lastGain));

        // 300 states, all different, then one more with another gain.
        for (std::size_t i = 0; i < 300; ++i)
            page->loadState (signedByHost (padded (half, i + 1)));

        page->loadState (signedByHost (lastState));

        ASSERT_TRUE (page->waitForGain (plainBlock(), lastGain, 20s)) << folder.readOutput();
    }
}

TEST_F (WorkerStateLoadingTest, ASaveRightAfterALoadSeesTheLoadedState)
{
    const auto quarter = stateAtGain (0.25f);

    // Saved at 0.75: a save now has nothing new to send.
    stateAtGain (0.75f);

    // A big state at 0.25, then at once a save: the save must come after the load, so it
    // sends the plug-in's state at 0.25 (which differs from the big state just loaded). Saved
    // before the load, it would send nothing at all.
    page->loadState (signedByHost (padded (quarter, 4 * 1024 * 1024)));
    page->send (R"({"op":"saveState"})");

    const auto saved = nextSavedState();
    ASSERT_TRUE (saved.has_value()) << folder.readOutput();
    EXPECT_EQ (pluginStateOf (*saved), quarter);
}

TEST_F (WorkerStateLoadingTest, BlocksGoOnWithTheCurrentStateUntilABigStateIsApplied)
{
    const auto half = stateAtGain (0.5f);
    stateAtGain (0.25f);

    page->loadState (signedByHost (padded (half, 16 * 1024 * 1024)));

    // Every block is answered, at the gain before the load until the new state is applied,
    // then at the new one.
    bool applied = false;

    for (int i = 0; i < 2000 && ! applied; ++i)
    {
        const auto block = plainBlock (static_cast<std::uint32_t> (i + 2));
        const auto reply = page->process (block);

        ASSERT_EQ (reply.tag, block.tag);
        applied = PageSession::hasGain (reply, block, 0.5f);
        ASSERT_TRUE (applied || PageSession::hasGain (reply, block, 0.25f)) << "block " << i;

        if (! applied)
            std::this_thread::sleep_for (5ms);
    }

    EXPECT_TRUE (applied) << folder.readOutput();
}

TEST_F (WorkerStateLoadingTest, MalformedStatesAreRefusedAndTheNextOneApplied)
{
    const auto quarter = stateAtGain (0.25f);
    stateAtGain (0.5f);

    const auto good = signedByHost (padded (quarter, 64 * 1024));
    auto badSignature = good;
    badSignature[good.size() / 2] = good[good.size() / 2] == 'A' ? 'B' : 'A';

    const std::string malformed[] {
        good.substr (0, 4000) + "!" + good.substr (4001),   // decoding stops at the "!"
        badSignature,
        "not base64 at all",
    };

    // One at a time, each waited for, so that none replaces another before it is decoded.
    for (std::size_t i = 0; i < std::size (malformed); ++i)
    {
        page->loadState (malformed[i]);

        EXPECT_TRUE (support::pollUntil ([&]
        {
            const auto output = folder.readOutput();
            std::size_t warnings = 0;

            for (auto at = output.find (SignedStateLoader::malformedSignatureText); at != std::string::npos;
                 at = output.find (SignedStateLoader::malformedSignatureText, at + 1))
                ++warnings;

            return warnings == i + 1;
        }, 10s)) << folder.readOutput();
    }

    EXPECT_TRUE (PageSession::hasGain (page->process (plainBlock()), plainBlock(), 0.5f));
    page->loadState (signedByHost (quarter));
    EXPECT_TRUE (page->waitForGain (plainBlock(), 0.25f)) << folder.readOutput();
}

} // namespace
} // namespace worker_test
