#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

#include "support/ChildProcesses.h"
#include "support/HostProcess.h"
#include "support/PortHolder.h"
#include "support/PrivateDesktop.h"
#include "support/TemporarySettings.h"
#include "worker/PageSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

/*  The real host with its real workers: "startWorker" answered with the token and the port the
    page connects to, a killed worker leaving the host's list, and a state from a foreign signer
    raising the real alert on a private desktop.
*/
namespace
{
using namespace std::chrono_literals;
using namespace worker_test;

const std::string heading = "Quorvel is attempting to load VST settings from an unrecognized source.";

class WorkerSupervisionEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (desktop.failure(), "");
        folder.storePluginLists ({ { "native", { gainTypes().getFirst() } } });
        startHost();
    }

    /** Starts the host on the test's settings, quitting the one before, and connects the page. */
    void startHost (std::vector<std::pair<std::string, std::string>> environment = {})
    {
        control.reset();
        host.reset();

        environment.emplace_back ("XDG_CONFIG_HOME", folder.configFolder().string());
        host = std::make_unique<support::HostProcess> (support::HostProcess::Options { {}, std::move (environment) });

        const auto port = host->waitForListeningPort();
        ASSERT_TRUE (port.has_value()) << host->getOutput();
        control = std::make_unique<support::WebSocketTestClient> (*port);
        control->read();   // the greeting
    }

    /** Starts a worker through the host; its token and port, from the host's reply. */
    std::pair<std::string, int> startWorker()
    {
        control->sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
        const auto reply = control->read (20s).data;

        // Compact, keys in byte order, a 64-character lower-case hexadecimal token.
        std::smatch match;
        const std::regex form (R"re(\{"bearerToken":"([0-9a-f]{64})","port":([0-9]+)\})re");
        EXPECT_TRUE (std::regex_match (reply, match, form)) << reply;

        if (match.empty())
            return {};

        return { match[1].str(), std::stoi (match[2].str()) };
    }

    /** The trust store in the host's settings file, as it is on disk now. */
    std::string storedTrustStore() const
    {
        const auto store = support::openSettingsFile (juce::File (folder.settingsFile().string()))->getXmlValue ("trustStore");
        return store != nullptr ? store->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString() : "";
    }

    /** The page's state of the gain plug-in at the gain, signed by another seed than the host's. */
    static std::string foreignStateAtGain (PageSession& page, const StateIntegrity::SigningContext& signer, float gain)
    {
        page.process (gainBlock (gain));
        juce::MemoryOutputStream ownBlob;
        juce::Base64::convertFromBase64 (ownBlob, page.saveState());
        const auto state = std::string (static_cast<const char*> (ownBlob.getData()), ownBlob.getDataSize())
                               .substr (StateIntegrity::SignedState::stateOffset);
        return base64Of (StateIntegrity::SignedState::sign (signer, state));
    }

    static std::string keyText (const StateIntegrity::SigningContext& signer)
    {
        const auto& key = signer.getPublicKey();
        return base64Of (std::string (key.begin(), key.end()));
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    WorkerFolder folder;
    std::unique_ptr<support::HostProcess> host;
    std::unique_ptr<support::WebSocketTestClient> control;
};

TEST_F (WorkerSupervisionEndToEndTest, ThePageGetsTheWorkersTokenAndPortAndAKilledWorkerLeavesTheList)
{
    const auto [token, port] = startWorker();
    ASSERT_GE (port, 9020);
    ASSERT_LE (port, 9049);
    EXPECT_TRUE (host->waitForLine ("numSuperprocs = 1", 10s)) << host->getOutput();

    // The page reaches the worker with that token.
    PageSession page (port, token);
    EXPECT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");

    // The page's always-on-top request reaches the state on the next tick.
    control->sendText (R"({"op":"setAlwaysOnTop","alwaysOnTop":true})");
    EXPECT_TRUE (host->waitForLine ("dAlwaysOnTop = 1", 5s)) << host->getOutput();
    EXPECT_TRUE (control->isSilentFor (300ms));

    const auto workers = support::findChildProcesses (host->getPid(), "--quorvelbridgeworker:");
    ASSERT_EQ (workers.size(), 1u);
    ASSERT_EQ (::kill (workers.front(), SIGKILL), 0);

    EXPECT_TRUE (host->waitForLine ("numSuperprocs = 0", 15s)) << host->getOutput();
    EXPECT_EQ (host->getOutput().find (token), std::string::npos) << "the token reached the host's output";
}

TEST_F (WorkerSupervisionEndToEndTest, AWorkerStuckInItsPluginEndsAndLeavesTheList)
{
    juce::VST3PluginFormat format;
    folder.storePluginLists ({ { "native", scanTypes (format, fixtures::gainProcessHangVst3().string()) } });

    const auto [token, port] = startWorker();
    ASSERT_NE (port, 0);
    EXPECT_TRUE (host->waitForLine ("numSuperprocs = 1", 10s)) << host->getOutput();

    PageSession page (port, token);
    ASSERT_EQ (page.instantiate (fixtures::gainProcessHangVst3().string()), R"({"event":"loaded"})");
    page.client->sendBinary (plainBlock().toFrame());
    page.client.reset();

    EXPECT_TRUE (host->waitForLine ("numSuperprocs = 0", 20s)) << host->getOutput();
    EXPECT_TRUE (support::waitUntilNoChildProcesses (host->getPid(), "--quorvelbridgeworker:", 5s));
}

TEST_F (WorkerSupervisionEndToEndTest, AWorkerThatEndsBeforeItListensIsAnsweredWithAnErrorAndDropped)
{
    // Every worker port busy: the worker cannot listen and quits without reporting a port.
    {
        support::PortHolder ports;

        for (int port = 9020; port <= 9049; ++port)
            ports.hold (port);

        control->sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
        EXPECT_TRUE (host->waitForLine ("numSuperprocs = 1", 10s)) << host->getOutput();
        EXPECT_TRUE (support::waitUntilNoChildProcesses (host->getPid(), "--quorvelbridgeworker:", 10s));
    }

    EXPECT_EQ (control->read (15s).data, R"({"error":"Worker process failed to start"})");
    EXPECT_TRUE (host->waitForLine ("numSuperprocs = 0", 10s)) << host->getOutput();
}

TEST_F (WorkerSupervisionEndToEndTest, AForeignSignerRaisesTheAlertReturnTrustsItAndAQuitLeavesTheNextUndecided)
{
    const auto [token, port] = startWorker();
    ASSERT_NE (port, 0);
    PageSession page (port, token);
    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");

    const auto trustedSeed = seedOf ('\x22');
    const StateIntegrity::SigningContext trustedSigner (trustedSeed.data(), trustedSeed.size());
    const auto trustedState = foreignStateAtGain (page, trustedSigner, 0.5f);

    // Back at unity gain, saved, so that loading the other state is a change.
    ASSERT_TRUE (page.waitForGain (gainBlock (1.0f), 1.0f));
    page.saveState();
    page.loadState (trustedState);

    std::vector<std::string> alerts;

    for (int i = 0; i < 200 && alerts.empty(); ++i, std::this_thread::sleep_for (50ms))
        alerts = PrivateDesktop::windowsTitled (heading);

    ASSERT_EQ (alerts.size(), 1u) << host->getOutput();
    // The alert takes no answer in its first second on screen.
    ASSERT_TRUE (PrivateDesktop::activate (alerts.front()));
    PrivateDesktop::run ("xdotool sleep 1.5 key Return");

    EXPECT_TRUE (host->waitForLine ("User set trust value of public key " + keyText (trustedSigner) + " to 1", 5s)) << host->getOutput();
    EXPECT_TRUE (page.waitForGain (plainBlock(), 0.5f)) << host->getOutput();
    EXPECT_NE (storedTrustStore().find ("value=\"" + keyText (trustedSigner) + "\" trust=\"1\""), std::string::npos) << storedTrustStore();

    // Another signer's alert is open when the host quits: nothing is decided for it.
    const auto otherSeed = seedOf ('\x44');
    const StateIntegrity::SigningContext otherSigner (otherSeed.data(), otherSeed.size());
    page.loadState (foreignStateAtGain (page, otherSigner, 0.25f));

    for (int i = 0; i < 200 && PrivateDesktop::windowsTitled (heading).empty(); ++i)
        std::this_thread::sleep_for (50ms);

    ASSERT_EQ (PrivateDesktop::windowsTitled (heading).size(), 1u) << host->getOutput();
    EXPECT_EQ (host->quit(), 0) << host->getOutput();
    EXPECT_EQ (host->getOutput().find ("User set trust value of public key " + keyText (otherSigner)), std::string::npos);
    EXPECT_EQ (storedTrustStore().find (keyText (otherSigner)), std::string::npos) << storedTrustStore();
    EXPECT_NE (storedTrustStore().find (keyText (trustedSigner)), std::string::npos);
}

TEST_F (WorkerSupervisionEndToEndTest, WithoutADisplayAForeignSignerIsWarnedAboutAndAskedAboutAtTheNextStartWithOne)
{
    // The framework falls back to display ":0.0" when DISPLAY is unset, and a private desktop of
    // another test may be that one: this name has no server behind it.
    startHost ({ { "DISPLAY", ":65535" } });
    const auto settingsBefore = juce::File (folder.settingsFile().string()).loadFileAsString();

    auto [token, port] = startWorker();
    ASSERT_NE (port, 0);
    auto page = std::make_unique<PageSession> (port, token);
    ASSERT_EQ (page->instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");

    const auto otherSeed = seedOf ('\x66');
    const StateIntegrity::SigningContext otherSigner (otherSeed.data(), otherSeed.size());
    const auto foreignState = foreignStateAtGain (*page, otherSigner, 0.5f);
    ASSERT_TRUE (page->waitForGain (gainBlock (1.0f), 1.0f));
    page->saveState();
    page->loadState (foreignState);

    const auto warning = host->waitForLine ("WARNING: no display to ask whether to trust", 10s);
    ASSERT_TRUE (warning.has_value()) << host->getOutput();
    EXPECT_NE (warning->find (keyText (otherSigner)), std::string::npos) << *warning;

    // The worker drops the state and does not ask again; the host still serves.
    page->loadState (foreignState);
    std::this_thread::sleep_for (500ms);
    EXPECT_TRUE (PageSession::hasGain (page->process (plainBlock()), plainBlock(), 1.0f));
    EXPECT_TRUE (host->isRunning()) << host->getOutput();
    const auto output = host->getOutput();
    EXPECT_EQ (output.find ("WARNING: no display"), output.rfind ("WARNING: no display")) << output;
    EXPECT_EQ (output.find ("User set trust value"), std::string::npos) << output;
    EXPECT_EQ (juce::File (folder.settingsFile().string()).loadFileAsString(), settingsBefore);

    // With a display the same signer is asked about.
    page.reset();
    startHost();
    std::tie (token, port) = startWorker();
    ASSERT_NE (port, 0);
    page = std::make_unique<PageSession> (port, token);
    ASSERT_EQ (page->instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    page->loadState (foreignState);

    for (int i = 0; i < 200 && PrivateDesktop::windowsTitled (heading).empty(); ++i)
        std::this_thread::sleep_for (50ms);

    EXPECT_EQ (PrivateDesktop::windowsTitled (heading).size(), 1u) << host->getOutput();
}

} // namespace
