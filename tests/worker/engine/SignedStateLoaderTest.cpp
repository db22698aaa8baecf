/*
 * Drives the loader for signed plug-in state blobs. It checks each signature and accepts its own
 * key and any key the trust store marks 1, and it refuses keys marked 0. For an unknown signer it
 * queues the blob and asks the host through a callback. A trust resolution arrives as XML,
 * replaces the store and retries the queue in order. FakeTarget stands in for the plug-in,
 * recording each state applied and each change of the pending query, and the loader's decisions
 * are read from what it writes to standard error.
 */
#include "worker/engine/SignedStateLoader.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

// These are the exact lines the loader writes to standard error. The tests compare the whole
// captured output, so a case that logs nothing must yield an empty string.
constexpr auto malformedWarning = "WARNING: refusing to load VST state with malformed signature\n";
constexpr auto denylistedWarning = "WARNING: refusing to load state signed by denylisted key\n";
constexpr auto notReloading = "Not reloading state equal to last saved state\n";
constexpr auto loading = "Loading state!\n";

// Three distinct seeds give three signing keys: the system's own, and two foreign ones that only
// the trust store can admit.
const std::string ownSeed (32, '\x11');
const std::string foreignSeed (32, '\x22');
const std::string otherForeignSeed (32, '\x33');

std::string signWith (const std::string& seed, std::string_view state)
{
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    return StateIntegrity::SignedState::sign (context, state);
}

StateIntegrity::PublicKey keyOf (const std::string& seed)
{
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    return context.getPublicKey();
}

// Returns the public key as a byte string, the form the query callback receives and the tests
// compare against.
std::string keyBytesOf (const std::string& seed)
{
    const auto key = keyOf (seed);
    return { key.begin(), key.end() };
}

/** A plug-in as the loader sees it: a state it holds, the states applied, and the trust-query
    notifications. */
class FakeTarget : public SignedStateLoader::Target
{
public:
    bool hasPlugin() const override { return pluginLoaded; }
    // The loader compares an incoming state with this one, and a blob equal to it is not applied
    // again.
    juce::MemoryBlock getPluginState() override { return { state.data(), state.size() }; }
    void applyPluginState (std::string_view newState) override
    {
        state.assign (newState);
        applied.push_back (state);
    }
    void trustQueryChanged() override { ++trustQueryChanges; }

    bool pluginLoaded = true;
    std::string state = "current";
    std::vector<std::string> applied;
    int trustQueryChanges = 0;
};

class SignedStateLoaderTest : public ::testing::Test
{
protected:
    /** Loads one blob, or queues it when it waits; returns what went to standard error. */
    std::string loadOrQueue (const std::string& blob)
    {
        testing::internal::CaptureStderr();
        loader.loadOrQueue (blob);
        return testing::internal::GetCapturedStderr();
    }

    std::string resolve (const StateIntegrity::TrustStore& store)
    {
        testing::internal::CaptureStderr();
        // The store is first written to XML, the form a resolution arrives in, so the loader's
        // parsing takes part in each test.
        loader.applyTrustResolution (*StateIntegrity::writeTrustStoreXml (store));
        return testing::internal::GetCapturedStderr();
    }

    // The test's thread is the message thread the loader asserts it runs on.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Members are built in declaration order, so the context, target and query log exist before
    // the loader that is given them. Tests set signingContext.trustStore directly and later read
    // it back to see what a resolution left there.
    StateIntegrity::SigningContext signingContext { ownSeed.data(), ownSeed.size() };
    FakeTarget target;
    std::vector<std::string> queries;
    SignedStateLoader loader { signingContext, target, [this] (const std::string_view& key) { queries.emplace_back (key); } };
};

TEST_F (SignedStateLoaderTest, DecidesOnEachBlobByItsSignatureItsSignerAndThePlugInsState)
{
    auto flippedSignature = signWith (ownSeed, "new");
    // Flipping one bit here, and changing the last byte below, keeps each blob at its full length,
    // so the length check alone cannot reject it.
    flippedSignature[40] = char (flippedSignature[40] ^ 1);
    auto changedState = signWith (ownSeed, "new");
    changedState.back() = 'x';

    struct Case
    {
        const char* name;
        std::string blob;
        StateIntegrity::TrustStore store;
        bool pluginLoaded;
        bool expectedDone;
        std::vector<std::string> expectedApplied;
        std::string expectedLog;
        std::vector<std::string> expectedQueries;
    };

    // An own-key blob needs no store: the held state "current" is skipped, but an empty state is
    // still applied. Store value 1 admits a foreign key and 0 refuses it. A key absent from the
    // store is the only case left undone, and its key is sent as one query. Without a plug-in,
    // even an unknown signer is dropped with no log and no query.
    const Case cases[] = {
        { "own key, new state", signWith (ownSeed, "new"), {}, true, true, { "new" }, loading, {} },
        { "own key, the state the plug-in holds", signWith (ownSeed, "current"), {}, true, true, {}, notReloading, {} },
        { "own key, empty state", signWith (ownSeed, ""), {}, true, true, { "" }, loading, {} },
        { "trusted foreign key", signWith (foreignSeed, "new"), { { keyOf (foreignSeed), 1 } }, true, true, { "new" }, loading, {} },
        { "denylisted key", signWith (foreignSeed, "new"), { { keyOf (foreignSeed), 0 } }, true, true, {}, denylistedWarning, {} },
        { "unknown key", signWith (foreignSeed, "new"), { { keyOf (otherForeignSeed), 1 } }, true, false, {}, "", { keyBytesOf (foreignSeed) } },
        { "shorter than a key and a signature", signWith (ownSeed, "").substr (0, 95), {}, true, true, {}, malformedWarning, {} },
        { "a signature bit flipped", flippedSignature, {}, true, true, {}, malformedWarning, {} },
        { "the state changed after signing", changedState, {}, true, true, {}, malformedWarning, {} },
        { "no plug-in yet: dropped without a word", signWith (foreignSeed, "new"), {}, false, true, {}, "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeTarget freshTarget;
        freshTarget.pluginLoaded = c.pluginLoaded;
        signingContext.trustStore = c.store;
        queries.clear();
        // A fresh target and loader for each case keeps queued blobs, applied states and
        // notification counts from carrying over between cases.
        SignedStateLoader freshLoader (signingContext, freshTarget, [this] (const std::string_view& key) { queries.emplace_back (key); });

        testing::internal::CaptureStderr();
        const auto done = freshLoader.load (c.blob.data(), c.blob.size());
        EXPECT_EQ (testing::internal::GetCapturedStderr(), c.expectedLog);

        EXPECT_EQ (done, c.expectedDone);
        EXPECT_EQ (freshTarget.applied, c.expectedApplied);
        EXPECT_EQ (queries, c.expectedQueries);
        // A query is pending exactly when the blob was not done, and the target is told of it
        // once.
        EXPECT_EQ (freshLoader.isTrustQueryPending(), ! c.expectedDone);
        EXPECT_EQ (freshTarget.trustQueryChanges, c.expectedDone ? 0 : 1);
    }
}

TEST_F (SignedStateLoaderTest, WaitingBlobsAreRetriedInOrderOnceTheHostHasDecidedOnEveryKey)
{
    EXPECT_EQ (loadOrQueue (signWith (foreignSeed, "first")), "");
    EXPECT_EQ (loadOrQueue (signWith (otherForeignSeed, "other")), "");
    // Each waiting blob sends its own query, so the first foreign key is asked about twice.
    EXPECT_EQ (loadOrQueue (signWith (foreignSeed, "second")), "");

    // The system's own states never wait behind a foreign one.
    EXPECT_EQ (loadOrQueue (signWith (ownSeed, "own")), loading);
    EXPECT_EQ (target.applied, std::vector<std::string> { "own" });
    EXPECT_EQ (queries, (std::vector<std::string> { keyBytesOf (foreignSeed), keyBytesOf (otherForeignSeed), keyBytesOf (foreignSeed) }));
    EXPECT_TRUE (loader.isTrustQueryPending());

    // A store that decides only on the other key: the first blob asks again, and everything
    // stays in line behind it.
    EXPECT_EQ (resolve ({ { keyOf (otherForeignSeed), 1 } }), "");
    EXPECT_EQ (queries.size(), 4u);
    EXPECT_EQ (queries.back(), keyBytesOf (foreignSeed));
    EXPECT_EQ (target.applied, std::vector<std::string> { "own" });
    EXPECT_TRUE (loader.isTrustQueryPending());

    const auto changesBefore = target.trustQueryChanges;
    // With both keys trusted, the three blobs load in arrival order and log three lines, and the
    // target is told once that the query ended.
    EXPECT_EQ (resolve ({ { keyOf (otherForeignSeed), 1 }, { keyOf (foreignSeed), 1 } }), std::string (loading) + loading + loading);
    EXPECT_EQ (target.applied, (std::vector<std::string> { "own", "first", "other", "second" }));
    EXPECT_FALSE (loader.isTrustQueryPending());
    EXPECT_EQ (target.trustQueryChanges, changesBefore + 1) << "the window learns the query is answered";

    // Nothing is left waiting: a later resolution applies nothing again.
    EXPECT_EQ (resolve ({ { keyOf (foreignSeed), 1 } }), "");
    EXPECT_EQ (target.applied.size(), 4u);
}

TEST_F (SignedStateLoaderTest, ADenylistingResolutionDropsTheWaitingBlobsWithTheWarning)
{
    loadOrQueue (signWith (foreignSeed, "first"));
    loadOrQueue (signWith (foreignSeed, "second"));

    // Each denylisted blob logs its own warning and leaves the queue, so nothing stays pending.
    EXPECT_EQ (resolve ({ { keyOf (foreignSeed), 0 } }), std::string (denylistedWarning) + denylistedWarning);
    EXPECT_TRUE (target.applied.empty());
    EXPECT_FALSE (loader.isTrustQueryPending());

    EXPECT_EQ (resolve ({ { keyOf (foreignSeed), 1 } }), "") << "the dropped blobs are gone for good";
    EXPECT_TRUE (target.applied.empty());
}

TEST_F (SignedStateLoaderTest, AMalformedTrustStoreKeepsTheStoreAndEveryBlobWaiting)
{
    signingContext.trustStore = { { keyOf (otherForeignSeed), 1 } };
    loadOrQueue (signWith (foreignSeed, "waiting"));
    const auto changesBefore = target.trustQueryChanges;

    testing::internal::CaptureStderr();
    // An element that is not a trust store must change nothing: the store, the pending query and
    // the notification count all stay, and no new query is sent.
    loader.applyTrustResolution (juce::XmlElement ("NotATrustStore"));
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_EQ (log, std::string ("WARNING: ignoring a malformed trust store: ") + StateIntegrity::malformedTrustStoreText + "\n");
    EXPECT_EQ (signingContext.trustStore, (StateIntegrity::TrustStore { { keyOf (otherForeignSeed), 1 } }));
    EXPECT_TRUE (loader.isTrustQueryPending());
    EXPECT_EQ (target.trustQueryChanges, changesBefore);
    EXPECT_EQ (queries.size(), 1u) << "asking again could start an endless exchange";

    // A valid resolution afterwards still finds the blob waiting and applies it.
    resolve ({ { keyOf (foreignSeed), 1 } });
    EXPECT_EQ (target.applied, std::vector<std::string> { "waiting" });
}

} // namespace
