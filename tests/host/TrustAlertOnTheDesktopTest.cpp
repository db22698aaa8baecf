#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"

#include "support/HostProcess.h"
#include "support/Polling.h"
#include "support/PrivateDesktop.h"
#include "support/TemporarySettings.h"
#include "worker/PageSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

/*  The real host's trust alert on a private desktop, raised by a page that loads a state from a
    foreign signer into a real worker: what the user holds down and the tray icon while it is
    open.
*/
namespace
{
using namespace std::chrono_literals;
using namespace worker_test;

const std::string heading = "Quorvel is attempting to load VST settings from an unrecognized source.";
const std::string decisionLine = "User set trust value of public key ";

struct Geometry
{
    int x = 0, y = 0, width = 0, height = 0;

    bool overlaps (const Geometry& other) const
    {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height && other.y < y + height;
    }
};

/** Where the window is on the screen, as the X server has it. */
std::optional<Geometry> geometryOf (const std::string& window)
{
    Geometry geometry;
    const auto shell = PrivateDesktop::run ("xdotool getwindowgeometry --shell " + window + " 2>/dev/null");

    if (std::sscanf (shell.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &geometry.x, &geometry.y, &geometry.width,
                     &geometry.height) != 4)
        return std::nullopt;

    return geometry;
}

bool isInsideAnotherWindow (const std::string& window)
{
    const auto info = PrivateDesktop::run ("xwininfo -children -id " + window + " 2>/dev/null");
    const auto parent = info.find ("Parent window id:");
    return parent != std::string::npos && info.find ("(the root window)", parent) > info.find ('\n', parent);
}

/** The shown windows of the process, those taken into another window (the tray's icon, or a
    window the window manager framed) or those on the desktop itself (an open menu). */
std::vector<std::string> windowsOf (int pid, bool insideAnother)
{
    std::istringstream ids (PrivateDesktop::run ("xdotool search --onlyvisible --pid " + std::to_string (pid) + " 2>/dev/null"));
    std::vector<std::string> windows;

    for (std::string id; ids >> id;)
        if (isInsideAnotherWindow (id) == insideAnother)
            windows.push_back (id);

    return windows;
}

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

/** The same with a system tray on the desktop, where the host docks its icon. */
class TrustAlertWithATrayTest : public TrustAlertOnTheDesktopTest
{
protected:
    TrustAlertWithATrayTest() : TrustAlertOnTheDesktopTest (PrivateDesktop::SystemTray::yes) {}

    void SetUp() override
    {
        if (! PrivateDesktop::hasProgram (PrivateDesktop::trayHostProgram))
            GTEST_SKIP() << "the tray host is not installed";

        TrustAlertOnTheDesktopTest::SetUp();
    }
};

TEST_F (TrustAlertWithATrayTest, TheTrayMenuOpensBesideTheIconWhileTheAlertWaitsAndItsQuitLeavesTheKeyUndecided)
{
    // The icon is the host's only window inside another before the alert comes (the window
    // manager frames the alert).
    std::string icon;
    ASSERT_TRUE (support::pollUntil ([&] {
        const auto docked = windowsOf (host->getPid(), true);
        icon = docked.size() == 1 ? docked.front() : "";
        return ! icon.empty();
    }, 30s, 50ms)) << host->getOutput();

    startPage();
    page->loadState (foreignState());
    ASSERT_NE (waitForAlert(), "") << host->getOutput();

    const auto iconGeometry = geometryOf (icon);
    ASSERT_TRUE (iconGeometry.has_value());

    // The menu follows the pointer and the button on a timer of its own, late on a loaded
    // machine: a click it did not see closes it without choosing. Then it is opened again and
    // "Quit" clicked again; a host that has quit is never clicked at.
    std::optional<int> status;

    for (int attempt = 0; attempt < 4 && ! status.has_value(); ++attempt)
    {
        std::optional<Geometry> menu;
        const auto findMenu = [&] {
            const auto menus = windowsOf (host->getPid(), false);
            menu = menus.size() == 1 ? geometryOf (menus.front()) : std::nullopt;
            return menu.has_value();
        };

        if (! findMenu())
        {
            PrivateDesktop::run ("xdotool mousemove --window " + icon + " 4 4 click 1");
            ASSERT_TRUE (support::pollUntil (findMenu, 20s, 50ms)) << "no menu while the alert is open\n" << host->getOutput();
        }

        // Beside the icon: below it, as the panel is at the top, and not over it.
        EXPECT_FALSE (menu->overlaps (*iconGeometry));
        EXPECT_GE (menu->y, iconGeometry->y + iconGeometry->height);
        EXPECT_LE (menu->y, iconGeometry->y + iconGeometry->height + 8);

        // "Quit" is the last of its four items.
        const auto x = menu->x + menu->width / 2;
        const auto y = menu->y + menu->height * 7 / 8;
        PrivateDesktop::run ("xdotool mousemove " + std::to_string (x) + " " + std::to_string (y));
        std::this_thread::sleep_for (500ms);
        PrivateDesktop::run ("xdotool mousedown 1");
        std::this_thread::sleep_for (300ms);
        PrivateDesktop::run ("xdotool mouseup 1");

        status = host->waitForExit (10s);
    }

    EXPECT_EQ (status, 0) << host->getOutput();
    EXPECT_EQ (host->getOutput().find (decisionLine), std::string::npos) << host->getOutput();
    EXPECT_EQ (storedTrustStore().find (signerKey()), std::string::npos) << storedTrustStore();
}

} // namespace
