#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/PrivateDesktop.h"
#include "support/TemporarySettings.h"
#include "worker/PageSession.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

/*  The real host's trust alert on a private desktop, raised by a page that loads a state from a
    foreign signer into a real worker.
*/
namespace
{
using namespace std::chrono_literals;
using namespace worker_test;

const std::string heading = "Quorvel is attempting to load VST settings from an unrecognized source.";
const std::string decisionLine = "User set trust value of public key ";

class TrustAlertOnTheDesktopTest : public ::testing::Test
{
protected:
    explicit TrustAlertOnTheDesktopTest (PrivateDesktop::SystemTray tray = PrivateDesktop::SystemTray::no)
        : desktop (PrivateDesktop::WindowManager::yes, tray)
    {
    }

    void SetUp() override
    {
        ASSERT_EQ (desktop.failure(), "");
        folder.storePluginLists ({ { "native", { gainTypes().getFirst() } } });

        host = std::make_unique<support::HostProcess> (
            support::HostProcess::Options { {}, { { "XDG_CONFIG_HOME", folder.configFolder().string() } } });
        const auto port = host->waitForListeningPort();
        ASSERT_TRUE (port.has_value()) << host->getOutput();
        control = std::make_unique<support::WebSocketTestClient> (*port);
        control->read();   // the greeting
    }

    /** Starts a worker through the host and instantiates the gain plug-in in it. */
    void startPage()
    {
        control->sendText (R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})");
        const auto reply = control->read (20s).data;
        std::smatch match;
        ASSERT_TRUE (std::regex_match (reply, match, std::regex (R"re(\{"bearerToken":"([0-9a-f]{64})","port":([0-9]+)\})re")))
            << reply;

        page = std::make_unique<PageSession> (std::stoi (match[2].str()), match[1].str());
        ASSERT_EQ (page->instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    }

    /** A state of the page's plug-in at half gain, signed by a seed that is not the host's; the
        plug-in is back at unity gain afterwards, so that loading the state is a change. */
    std::string foreignState()
    {
        page->process (gainBlock (0.5f));
        juce::MemoryOutputStream ownBlob;
        juce::Base64::convertFromBase64 (ownBlob, page->saveState());
        const auto state = std::string (static_cast<const char*> (ownBlob.getData()), ownBlob.getDataSize())
                               .substr (StateIntegrity::SignedState::stateOffset);
        const auto signedState = base64Of (StateIntegrity::SignedState::sign (signer, state));

        EXPECT_TRUE (page->waitForGain (gainBlock (1.0f), 1.0f));
        page->saveState();
        return signedState;
    }

    std::string signerKey() const
    {
        const auto& key = signer.getPublicKey();
        return base64Of (std::string (key.begin(), key.end()));
    }

    /** The trust store in the host's settings file, as it is on disk now. */
    std::string storedTrustStore() const
    {
        const auto store = support::openSettingsFile (juce::File (folder.settingsFile().string()))->getXmlValue ("trustStore");
        return store != nullptr ? store->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString() : "";
    }

    static std::string waitForAlert()
    {
        std::vector<std::string> alerts;
        support::pollUntil ([&] { return (alerts = PrivateDesktop::windowsTitled (heading)).size() == 1; }, 20s, 50ms);
        return alerts.size() == 1 ? alerts.front() : std::string();
    }

    PrivateDesktop desktop;
    WorkerFolder folder;
    std::unique_ptr<support::HostProcess> host;
    std::unique_ptr<support::WebSocketTestClient> control;
    std::unique_ptr<PageSession> page;

    const std::string signerSeed = seedOf ('\x5a');
    const StateIntegrity::SigningContext signer { signerSeed.data(), signerSeed.size() };
};

TEST_F (TrustAlertOnTheDesktopTest, AReturnHeldFromBeforeTheAlertDecidesNothingAndAFreshPressTrusts)
{
    startPage();
    const auto state = foreignState();

    // Return goes down before the alert comes, and stays down for 3 s: long after the alert
    // takes answers (1 s after it shows), with the server repeating it all along.
    PrivateDesktop::run ("xdotool keydown Return");
    const auto pressedAt = std::chrono::steady_clock::now();
    page->loadState (state);

    const auto alert = waitForAlert();
    ASSERT_NE (alert, "") << host->getOutput();
    ASSERT_TRUE (PrivateDesktop::activate (alert));
    std::this_thread::sleep_until (std::max (pressedAt + 3s, std::chrono::steady_clock::now() + 1500ms));
    PrivateDesktop::run ("xdotool keyup Return");

    // Any answer taken from the repeats came a second or more before this.
    std::this_thread::sleep_for (300ms);
    EXPECT_EQ (host->getOutput().find (decisionLine), std::string::npos) << host->getOutput();
    EXPECT_EQ (PrivateDesktop::windowsTitled (heading).size(), 1u);

    // A press that begins now trusts the key.
    PrivateDesktop::run ("xdotool key Return");
    EXPECT_TRUE (host->waitForLine (decisionLine + signerKey() + " to 1", 10s)) << host->getOutput();
    EXPECT_TRUE (page->waitForGain (plainBlock(), 0.5f)) << host->getOutput();
    EXPECT_NE (storedTrustStore().find ("value=\"" + signerKey() + "\" trust=\"1\""), std::string::npos) << storedTrustStore();
}

} // namespace
