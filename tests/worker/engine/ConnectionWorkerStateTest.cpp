/*
 * Tests how the worker saves, verifies, applies and parks signed plug-in state. A save signs the
 * plug-in's state with the worker's own key and hands it out only when it differs from the last
 * one handed out. Loading refuses malformed blobs, skips a state the plug-in already holds and
 * applies own-key states at once. Blobs signed by an unknown key wait in arrival order and each
 * raises a trust query. applyTrustResolution then takes a trust store as XML and applies, drops or
 * asks again for those waiting blobs, while submitState feeds base64 text through the same checks.
 * Expected stderr lines are compared exactly, so the constants below must match the worker's text
 * byte for byte.
 */
#include "EngineHarness.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"
#include "integrity/StateIntegrityErrors.h"

namespace engine_test
{
namespace
{

using namespace std::chrono_literals;

// A signed blob that fails verification for any reason, including being too short or empty, gets
// this warning.
constexpr auto malformedWarning = "WARNING: refusing to load VST state with malformed signature\n";
constexpr auto denylistedWarning = "WARNING: refusing to load state signed by denylisted key\n";
// Printed when a blob's state equals what the plug-in holds, not merely what was last saved.
constexpr auto notReloading = "Not reloading state equal to last saved state\n";
constexpr auto loading = "Loading state!\n";

// The same seed always yields the same key, so signing with ownSeed() produces blobs the worker
// treats as its own.
std::string signWith (const std::string& seed, std::string_view state)
{
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    return StateIntegrity::SignedState::sign (context, state);
}

// Key bytes as a string, the form in which trustQueries records each question.
std::string publicKeyOf (const std::string& seed)
{
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    const auto& key = context.getPublicKey();
    return { key.begin(), key.end() };
}

// Key in the form trust stores and readVerified use.
StateIntegrity::PublicKey keyOf (const std::string& seed)
{
    const StateIntegrity::SigningContext context (seed.data(), seed.size());
    return context.getPublicKey();
}

std::unique_ptr<juce::XmlElement> trustStoreXml (const StateIntegrity::TrustStore& store)
{
    return StateIntegrity::writeTrustStoreXml (store);
}

// The search restarts one byte past each hit, so overlapping matches count: "aa" occurs three
// times in "aaaa".
std::size_t occurrences (const std::string& text, const std::string& line)
{
    std::size_t count = 0;

    for (auto at = text.find (line); at != std::string::npos; at = text.find (line, at + 1))
        ++count;

    return count;
}

class ConnectionWorkerStateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        harness = EngineHarness::recording();
        ASSERT_TRUE (harness->waitUntilLoaded());
    }

    /** Runs loadOrQueueState for each blob as posted tasks and returns what they wrote to stderr. */
    std::string load (std::initializer_list<std::string> blobs)
    {
        testing::internal::CaptureStderr();

        for (const auto& blob : blobs)
            harness->runTask ([this, blob] { harness->worker->loadOrQueueState (blob); });

        return testing::internal::GetCapturedStderr();
    }

    std::string resolve (const StateIntegrity::TrustStore& store)
    {
        testing::internal::CaptureStderr();
        // The lambda captures by reference, so xml is built outside it and must outlive the task.
        const auto xml = trustStoreXml (store);
        harness->runTask ([&] { harness->worker->applyTrustResolution (*xml); });
        return testing::internal::GetCapturedStderr();
    }

    std::string save()
    {
        const auto before = harness->snapshot().savedStates.size();
        harness->worker->requestSave();
        // If no new save arrives within 500 ms, this returns an empty string; tests read that as
        // nothing handed out.
        runMessageLoopUntil ([&] { return harness->snapshot().savedStates.size() > before; }, 500ms);
        const auto saved = harness->snapshot().savedStates;
        return saved.size() > before ? saved.back().first : std::string {};
    }

    recording::RecordingProcessor& recorder() { return harness->recorder(); }

    std::unique_ptr<EngineHarness> harness;
    // Two seeds other than the worker's give two keys the trust store does not yet know.
    const std::string foreignSeed = seedOf ('\x22');
    const std::string otherForeignSeed = seedOf ('\x33');
};

TEST_F (ConnectionWorkerStateTest, ASaveHandsOutTheStateSignedWithTheWorkersKeyOnceUntilItChanges)
{
    testing::internal::CaptureStderr();
    const auto blob = save();
    const auto log = testing::internal::GetCapturedStderr();

    // The signed blob is a 96-byte head followed by the state, which is why substr (96) recovers
    // the state elsewhere.
    ASSERT_EQ (blob.size(), 96 + recorder().state.size());
    const auto verified = StateIntegrity::SignedState::readVerified (blob);
    EXPECT_EQ (verified.publicKey, keyOf (ownSeed()));
    EXPECT_EQ (verified.state, recorder().state);
    // The flag beside each saved blob is false for a requested save and true for a periodic one,
    // matching periodic=0 in the log.
    EXPECT_FALSE (harness->snapshot().savedStates.back().second);
    EXPECT_EQ (log, "Saving state! periodic=0\n");

    // The state has not changed since the last handout, so the second save hands out nothing.
    EXPECT_EQ (save(), "") << "an unchanged state was handed out again";

    recorder().state = "changed";
    EXPECT_EQ (save().substr (96), "changed");
}

TEST_F (ConnectionWorkerStateTest, OnlyAStateThePlugInAlreadyHoldsIsSkipped)
{
    const auto blob = save();
    // Equal both to the last save and to what the plug-in holds, so nothing is applied.
    EXPECT_EQ (load ({ blob }), notReloading);
    EXPECT_TRUE (recorder().appliedStates.empty());

    // Automation moves a plug-in without any notification, so no save follows; the last save
    // must still bring it back.
    recorder().state = "moved by automation";
    // The plug-in now holds something else, so the same blob is applied again; "initial state" is
    // the recording plug-in's starting state.
    EXPECT_EQ (load ({ blob }), loading);
    EXPECT_EQ (recorder().appliedStates, std::vector<std::string> { "initial state" });

    // A fresh worker has saved nothing, and a state equal to the plug-in's is still skipped.
    auto fresh = EngineHarness::recording();
    ASSERT_TRUE (fresh->waitUntilLoaded());
    testing::internal::CaptureStderr();
    fresh->runTask ([&] { fresh->worker->loadOrQueueState (signWith (ownSeed(), "initial state")); });
    EXPECT_EQ (testing::internal::GetCapturedStderr(), notReloading);
    EXPECT_TRUE (fresh->recorder().appliedStates.empty());
}

TEST_F (ConnectionWorkerStateTest, AppliesAStateOfItsOwnKeyWithoutMarkingItChanged)
{
    EXPECT_EQ (load ({ signWith (ownSeed(), "new state") }), loading);
    EXPECT_EQ (recorder().appliedStates, std::vector<std::string> { "new state" });

    // The plug-in announced the parameter the state changed while applying it: no save follows.
    runMessageLoopFor (300ms);
    // Applying a state must not trigger the debounced save that a parameter change normally would.
    EXPECT_TRUE (harness->snapshot().savedStates.empty());

    // After applying, the plug-in holds "new state", so the same blob is skipped.
    EXPECT_EQ (load ({ signWith (ownSeed(), "new state") }), notReloading);
}

TEST_F (ConnectionWorkerStateTest, RefusesMalformedBlobsWithTheWarning)
{
    const auto valid = signWith (ownSeed(), "some state");

    auto flippedState = valid;
    flippedState.back() ^= 0x01;

    auto swappedKey = valid;
    const auto foreignKey = publicKeyOf (foreignSeed);
    // The first 32 bytes of a blob are the signer's public key; putting another key there leaves a
    // signature that no longer matches it.
    swappedKey.replace (0, 32, foreignKey);

    struct Case
    {
        const char* name;
        std::string blob;
    };

    const Case cases[] = {
        { "95 bytes", valid.substr (0, 95) },
        { "empty", "" },
        { "a state byte flipped", flippedState },
        { "another key over the signature", swappedKey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (load ({ c.blob }), malformedWarning);
    }

    EXPECT_TRUE (recorder().appliedStates.empty());
    // Malformed blobs are refused before their key is looked up, so none of them raises a trust
    // query.
    EXPECT_TRUE (harness->snapshot().trustQueries.empty());
}

TEST_F (ConnectionWorkerStateTest, AForeignKeyIsAskedAboutOncePerBlobAndItsBlobsWaitInOrder)
{
    const auto first = signWith (foreignSeed, "first foreign");
    const auto second = signWith (foreignSeed, "second foreign");
    const auto own = signWith (ownSeed(), "own");

    // Only the own-key blob prints "Loading state!"; both foreign blobs wait.
    EXPECT_EQ (load ({ first, second, own }), loading);

    // Each waiting blob asked with exactly the 32 key bytes; the worker's own state went in at once.
    EXPECT_EQ (harness->snapshot().trustQueries, (std::vector<std::string> { publicKeyOf (foreignSeed), publicKeyOf (foreignSeed) }));
    EXPECT_EQ (recorder().appliedStates, std::vector<std::string> { "own" });

    // In a trust store, 1 trusts a key and 0 refuses it, as this test and the next show.
    const auto log = resolve ({ { keyOf (foreignSeed), 1 } });
    // Both waiting blobs load in the order they arrived.
    EXPECT_EQ (occurrences (log, loading), 2u);
    EXPECT_EQ (recorder().appliedStates, (std::vector<std::string> { "own", "first foreign", "second foreign" }));

    // From now on the key is known: no more questions.
    EXPECT_EQ (load ({ signWith (foreignSeed, "third foreign") }), loading);
    // A key the store already trusts raises no question, so the count stays at two.
    EXPECT_EQ (harness->snapshot().trustQueries.size(), 2u);
}

TEST_F (ConnectionWorkerStateTest, ARefusedKeysBlobsAreDroppedWithTheWarning)
{
    load ({ signWith (foreignSeed, "first"), signWith (foreignSeed, "second") });

    const auto log = resolve ({ { keyOf (foreignSeed), 0 } });
    // One warning per dropped blob.
    EXPECT_EQ (log, std::string (denylistedWarning) + denylistedWarning);
    EXPECT_TRUE (recorder().appliedStates.empty());

    // Once a key is refused, later blobs signed with it are dropped at once with no question.
    EXPECT_EQ (load ({ signWith (foreignSeed, "third") }), denylistedWarning);
    EXPECT_EQ (harness->snapshot().trustQueries.size(), 2u);
}

TEST_F (ConnectionWorkerStateTest, AResolutionThatStillLacksTheKeyAsksAgainAndKeepsTheOrder)
{
    load ({ signWith (foreignSeed, "first"), signWith (otherForeignSeed, "other"), signWith (foreignSeed, "second") });
    // One question per waiting blob, even when two blobs share a key.
    EXPECT_EQ (harness->snapshot().trustQueries.size(), 3u);

    // The store answers for the other key only: the first blob asks again and everything stays.
    resolve ({ { keyOf (otherForeignSeed), 1 } });
    // Order is kept: "other" is trusted but stays waiting behind "first", whose key is still
    // unknown, and "first" asks again.
    EXPECT_EQ (harness->snapshot().trustQueries.size(), 4u);
    EXPECT_EQ (harness->snapshot().trustQueries.back(), publicKeyOf (foreignSeed));
    EXPECT_TRUE (recorder().appliedStates.empty());

    // With both keys trusted, all three blobs apply in their original arrival order.
    resolve ({ { keyOf (otherForeignSeed), 1 }, { keyOf (foreignSeed), 1 } });
    EXPECT_EQ (recorder().appliedStates, (std::vector<std::string> { "first", "other", "second" }));
}

TEST_F (ConnectionWorkerStateTest, AMalformedTrustStoreChangesNothingAndAsksNothing)
{
    load ({ signWith (foreignSeed, "waiting") });

    juce::XmlElement malformed ("NotATrustStore");
    testing::internal::CaptureStderr();
    harness->runTask ([&] { harness->worker->applyTrustResolution (malformed); });
    const auto log = testing::internal::GetCapturedStderr();

    EXPECT_NE (log.find ("WARNING: ignoring a malformed trust store"), std::string::npos) << log;
    // A store that fails to parse leaves the waiting blob untouched and raises no new question.
    EXPECT_EQ (harness->snapshot().trustQueries.size(), 1u);

    resolve ({ { keyOf (foreignSeed), 1 } });
    EXPECT_EQ (recorder().appliedStates, std::vector<std::string> { "waiting" });
}

TEST (ConnectionWorkerStateBeforeLoading, StatesAreDroppedSilentlyAndNotKeptWaiting)
{
    const auto held = std::make_shared<recording::HeldCreation>();
    EngineHarness harness (recording::RecordingFormat::description(), [held] (juce::AudioPluginFormatManager& formats)
                           { formats.addFormat (new recording::RecordingFormat ({}, recording::Creation::succeedsWhenReleased, held)); });
    // Waits until the format is stopped inside creation, so the worker has no plug-in yet.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return held->isHeld(); }));

    testing::internal::CaptureStderr();
    harness.runTask ([&] { harness.worker->loadOrQueueState (signWith (seedOf ('\x22'), "foreign")); });
    harness.runTask ([&] { harness.worker->saveState (false); });
    // Without a plug-in, both loading and saving return quietly without printing anything.
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");

    held->release();
    // After release, the instance is already present when the next line runs.
    ASSERT_TRUE (harness.worker->getPluginInstance() != nullptr);
    harness.runTask ([&] { harness.worker->applyTrustResolution (*trustStoreXml ({ { keyOf (seedOf ('\x22')), 1 } })); });

    // The foreign blob was dropped, not queued: trusting its key later applies nothing and no
    // question was ever asked.
    EXPECT_TRUE (harness.recorder().appliedStates.empty());
    EXPECT_TRUE (harness.snapshot().trustQueries.empty());
}

TEST (ConnectionWorkerStateAcrossWorkers, AStateSavedByAnotherWorkerOfTheSameHostIsAppliedWithTheGainPlugIn)
{
    // Two workers of one host share its seed; the real plug-in restores its gain from the state.
    auto first = EngineHarness::gain();
    ASSERT_TRUE (first->waitUntilLoaded());
    // A normalised value of 0.75, which is gain 1.5 for the gain plug-in; the second worker must
    // reproduce the normalised value exactly.
    first->worker->getPluginInstance()->getParameters()[0]->setValueNotifyingHost (0.75f);
    first->worker->requestSave();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! first->snapshot().savedStates.empty(); }));
    const auto blob = first->snapshot().savedStates.back().first;

    auto second = EngineHarness::gain();
    ASSERT_TRUE (second->waitUntilLoaded());
    second->runTask ([&] { second->worker->loadOrQueueState (blob); });

    EXPECT_EQ (second->worker->getPluginInstance()->getParameters()[0]->getValue(), 0.75f);
    EXPECT_TRUE (second->snapshot().trustQueries.empty());
}

// submitState takes its blob as base64 text rather than raw bytes.
std::string base64Of (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

TEST_F (ConnectionWorkerStateTest, OfAFloodOfSubmittedStatesTheLastIsAppliedAndASaveWaitsForIt)
{
    // A change that no save has handed out yet: a save that ran before the states below were
    // applied would send it.
    recorder().state = "changed, not saved";
    testing::internal::CaptureStderr();

    for (int i = 0; i < 300; ++i)
        harness->worker->submitState (base64Of (signWith (ownSeed(), "state " + std::to_string (i))));

    harness->worker->submitState (base64Of (signWith (ownSeed(), "last")));
    harness->worker->requestSave();

    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! recorder().appliedStates.empty() && recorder().appliedStates.back() == "last"; }));

    // The save ran in the same task as the last state, after it: the plug-in holds that state,
    // so there was nothing new to send.
    harness->runTask ([] {});
    const auto log = testing::internal::GetCapturedStderr();

    // Any blob that was handed out anyway is printed to help diagnose the failure.
    EXPECT_TRUE (harness->snapshot().savedStates.empty()) << harness->snapshot().savedStates.front().first;
    // 301 blobs were submitted; fewer were applied because a newer state replaces one still
    // waiting.
    EXPECT_LT (recorder().appliedStates.size(), 301u) << "states still waiting are replaced by newer ones";
    EXPECT_EQ (log.find ("WARNING"), std::string::npos) << log;
}

TEST_F (ConnectionWorkerStateTest, SubmittedStatesAreCheckedAsLoadedOnes)
{
    int change = 0;

    // A state that does not change the plug-in, followed by a save that waits for it: the save
    // sends the plug-in's changed state once the state has been handled. Returns the log.
    const auto submitUnapplied = [&] (const std::string& encoded)
    {
        recorder().state = "changed " + std::to_string (++change);
        const auto saves = harness->snapshot().savedStates.size();

        testing::internal::CaptureStderr();
        harness->worker->submitState (encoded);
        harness->worker->requestSave();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return harness->snapshot().savedStates.size() > saves; }));
        return testing::internal::GetCapturedStderr();
    };

    auto broken = signWith (ownSeed(), "broken");
    broken.back() ^= 1;
    // A flipped state byte breaks the signature, giving the same warning as a loaded blob would.
    EXPECT_NE (submitUnapplied (base64Of (broken)).find (malformedWarning), std::string::npos);
    // Text that is not base64 is treated as a malformed blob.
    EXPECT_NE (submitUnapplied ("not base64 at all").find (malformedWarning), std::string::npos);

    submitUnapplied (base64Of (signWith (foreignSeed, "foreign")));
    // A submitted foreign blob raises the same single trust question as a loaded one.
    EXPECT_EQ (harness->snapshot().trustQueries, std::vector<std::string> { publicKeyOf (foreignSeed) });

    harness->worker->submitState (base64Of (signWith (ownSeed(), "mine")));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return recorder().appliedStates == std::vector<std::string> { "mine" }; }));
}

} // namespace
} // namespace engine_test
