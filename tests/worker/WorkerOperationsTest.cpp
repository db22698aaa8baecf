#include "PageSession.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

/*  The page's control operations on a worker, each with its exact answer, and the plug-in's state
    travelling out signed and back in, asking the host about a signer it does not know.
*/
namespace worker_test
{
namespace
{

const std::string gainFile = fixtures::gainVst3().string();
const std::string missingFile = "/nonexistent/Missing.vst3";

std::string errorOf (const std::string& text)
{
    return nlohmann::json { { "error", text } }.dump();
}

juce::PluginDescription missingPlugin()
{
    auto description = gainTypes().getFirst();
    description.fileOrIdentifier = missingFile;
    description.name = "Missing";
    return description;
}

/** A request and the page's exact answer to it. */
struct Case
{
    const char* request;
    std::string answer;   // empty: no answer at all
};

class WorkerOperationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder.storePluginLists ({ { "native", { gainTypes().getFirst(), missingPlugin() } } });
    }

    void start (Startup startup = {}, const std::vector<const juce::XmlElement*>& beforeStartup = {})
    {
        ASSERT_TRUE (worker.start (folder, startup, beforeStartup)) << folder.readOutput();
        page = std::make_unique<PageSession> (worker.port, startup.bearerToken);
    }

    template <std::size_t size>
    void expectAnswers (const Case (&cases)[size])
    {
        for (const auto& test : cases)
        {
            SCOPED_TRACE (test.request);
            page->send (test.request);

            if (test.answer.empty())
                EXPECT_TRUE (page->isSilentFor (300ms));
            else
                EXPECT_EQ (page->readText(), test.answer);
        }
    }

    WorkerFolder folder;
    StartedWorker worker;
    std::unique_ptr<PageSession> page;
};

TEST_F (WorkerOperationsTest, AnswersEachOperationBeforeAndAfterThePluginExists)
{
    start();

    const std::string handledByHost = errorOf ("Operation must be handled by host");
    const std::string noInstance = errorOf ("No plugin instance");

    const Case beforePlugin[] {
        { R"({"op":"scanPlugins"})", handledByHost },
        { R"({"op":"listPlugins"})", handledByHost },
        { R"({"op":"startWorker"})", handledByHost },
        { R"({"op":"setAlwaysOnTop","alwaysOnTop":true})", handledByHost },
        { R"({"op":"resolvePlugin"})", handledByHost },
        { R"({"op":"listInstanceParameters"})", "" },
        { R"({"op":"saveState"})", noInstance },
        { R"({"op":"loadState"})", noInstance },
        { R"({"op":"setTransportState"})", noInstance },
        { R"({"op":"openEditor","x":1,"y":2})", noInstance },
        { R"({"op":"closeEditor"})", noInstance },
        { R"({"op":"resetPlugin"})", noInstance },
        { R"({"op":"SaveState"})", errorOf ("Not a ClientOp: Unable to convert into the provided type") },
        { R"([1,2])", errorOf ("Not a ClientControlMessage: Unable to convert into the provided type") },
        { R"({"op":"instantiatePlugin"})", errorOf ("Not a ClientInstantiatePluginMessage: Unable to convert into the provided type") },
        { R"({"op":"instantiatePlugin","pluginIdentifier":"/nowhere/Else.vst3"})", errorOf ("Plugin not found") },
    };

    expectAnswers (beforePlugin);

    // A block before a plug-in gets no answer either.
    page->client->sendBinary (plainBlock().toFrame());
    EXPECT_TRUE (page->isSilentFor (300ms));

    ASSERT_EQ (page->instantiate (gainFile), R"({"event":"loaded"})");

    const auto transport = R"({"op":"setTransportState","bpm":120,"beatNumerator":4,"beatDenominator":4,"samplePosition":0,)"
                           R"("sampleLoopStart":0,"sampleLoopEnd":0,"playing":true,"recording":false,"looping":false})";

    const Case withPlugin[] {
        { R"({"op":"instantiatePlugin","pluginIdentifier":"/nowhere/Else.vst3"})", errorOf ("Plugin already instantiated") },
        { transport, R"({"samplesLatency":0})" },
        { R"({"op":"setTransportState","bpm":120})", errorOf ("Not a ShmSetTransportData: Unable to convert into the provided type") },
        { R"({"op":"openEditor","x":5})", errorOf ("Not a ClientOpenEditorMessage: Unable to convert into the provided type") },
        { R"({"op":"resetPlugin"})", "" },
        { R"({"op":"closeEditor"})", "" },
        { R"({"op":"loadState","encodedState":"not base64 at all"})", "" },
        { R"({"op":"listInstanceParameters"})", "" },
        { R"({"op":"startWorker"})", handledByHost },
    };

    expectAnswers (withPlugin);

    // After a reset, blocks go on as before.
    const auto block = plainBlock (42);
    EXPECT_TRUE (PageSession::hasGain (page->process (block), block, 1.0f));
}

TEST_F (WorkerOperationsTest, APluginThatCannotBeCreatedIsReportedAndTheWorkerStaysWithoutAnother)
{
    start();

    EXPECT_EQ (page->instantiate (missingFile), R"({"error":"Failed to initialize plugin!\n"})");
    EXPECT_EQ (page->instantiate (gainFile), errorOf ("Plugin already instantiated"));

    // Later operations reach the engine, which has no plug-in: no answers.
    page->send (R"({"op":"saveState"})");
    EXPECT_TRUE (page->isSilentFor (300ms));
}

TEST_F (WorkerOperationsTest, AWorkerOfAnArchitectureWithoutAListFindsNoPlugin)
{
    Startup startup;
    startup.architecture = "arm64";
    start (startup);

    EXPECT_EQ (page->request (R"({"op":"instantiatePlugin"})"), errorOf ("Architecture not found"));
    EXPECT_EQ (page->instantiate (gainFile), errorOf ("Architecture not found"));
}

TEST_F (WorkerOperationsTest, LoadingASavedStateRestoresThePlugin)
{
    start();
    ASSERT_EQ (page->instantiate (gainFile), R"({"event":"loaded"})");

    const auto unity = page->saveState();
    EXPECT_TRUE (PageSession::hasGain (page->process (gainBlock (0.5f)), plainBlock(), 0.5f));
    ASSERT_TRUE (page->waitForGain (plainBlock(), 0.5f));

    // Automation moved the plug-in away from the state saved last, unseen by any save: loading
    // that state must still bring it back.
    page->loadState (unity);
    EXPECT_TRUE (page->waitForGain (plainBlock(), 1.0f)) << folder.readOutput();
}

/** The whole trust store as the host sends it, with the keys trusted. */
juce::XmlElement makeTrustResolution (std::initializer_list<StateIntegrity::PublicKey> trustedKeys)
{
    const auto hostSeed = Startup {}.seed;
    StateIntegrity::SigningContext host (hostSeed.data(), hostSeed.size());

    for (const auto& key : trustedKeys)
        host.trustStore[key] = 1;

    juce::XmlElement resolution ("TrustResolution");
    resolution.addChildElement (host.trustStoreToXml().release());
    return resolution;
}

TEST_F (WorkerOperationsTest, AStateSignedByAnotherKeyAsksTheHostOnceAndLoadsWhenTrusted)
{
    const auto foreignSeed = seedOf ('\x22');
    const StateIntegrity::SigningContext foreign (foreignSeed.data(), foreignSeed.size());
    const auto& key = foreign.getPublicKey();

    // A resolution that arrives before there is a plug-in is dropped, not kept for later. Pipe
    // and page are separate channels, but the worker takes its pipe's messages in order: one
    // sent before the start-up has been handled before the page can reach the worker.
    const auto earlyResolution = makeTrustResolution ({ key });
    start ({}, { &earlyResolution });
    ASSERT_EQ (page->instantiate (gainFile), R"({"event":"loaded"})");

    // The plug-in's own state at gain 0.5, signed again by a key this worker does not know.
    page->process (gainBlock (0.5f));
    juce::MemoryOutputStream ownBlob;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (ownBlob, page->saveState()));
    const auto state = std::string (static_cast<const char*> (ownBlob.getData()), ownBlob.getDataSize())
                           .substr (StateIntegrity::SignedState::stateOffset);
    const auto foreignBlob = StateIntegrity::SignedState::sign (foreign, state);

    // Back at unity gain, saved, so that loading the other state is a change.
    ASSERT_TRUE (page->waitForGain (gainBlock (1.0f), 1.0f));
    page->saveState();
    page->loadState (base64Of (foreignBlob));

    const auto query = worker.coordinator.take ("WorkerSubprocessTrustQuery");
    ASSERT_TRUE (query.has_value()) << folder.readOutput();
    EXPECT_EQ (query->attributes.at ("publicKey"), base64Of (std::string (key.begin(), key.end())));

    // Not applied while the host has not answered, and asked only once.
    EXPECT_FALSE (page->waitForGain (plainBlock(), 0.5f, 500ms));
    EXPECT_FALSE (worker.coordinator.take ("WorkerSubprocessTrustQuery", 500ms).has_value());

    // The user trusts the key: the host sends its whole trust store.
    ASSERT_TRUE (worker.coordinator.send (makeTrustResolution ({ key })));

    EXPECT_TRUE (page->waitForGain (plainBlock(), 0.5f)) << folder.readOutput();
}

} // namespace
} // namespace worker_test
