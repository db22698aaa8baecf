#include "EngineHarness.h"

#include "integrity/SignedState.h"
#include "integrity/SigningContext.h"
#include "support/PrivateDesktop.h"
#include "worker/engine/PluginWindow.h"

#include <optional>
#include <sstream>

/*  The editor window of the fixture gain plug-in on a private X display with openbox, the way a
    user meets it: shown and kept above only while the host allows it and no trust question is
    open, never rebuilt, and forwarding the keys typed into it.
*/
namespace engine_test
{
namespace
{

using namespace std::chrono_literals;

const std::string windowTitle { fixtures::gain::pluginName };

std::string windowIdOf (const PluginWindow& window)
{
    return std::to_string (reinterpret_cast<std::uintptr_t> (window.getPeer()->getNativeHandle()));
}

bool isShown()
{
    return PrivateDesktop::windowsTitled (windowTitle).size() == 1;
}

bool isHidden()
{
    return PrivateDesktop::windowsTitled (windowTitle).empty();
}

bool isKeptAbove (const std::string& windowId)
{
    return PrivateDesktop::run ("xprop -id " + windowId + " _NET_WM_STATE").find ("_NET_WM_STATE_ABOVE") != std::string::npos;
}

class PluginWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (desktop.failure(), "");
        harness = EngineHarness::gain();
        ASSERT_TRUE (harness->waitUntilLoaded());
    }

    void TearDown() override
    {
        harness.reset();
    }

    void openEditor (std::optional<std::pair<int, int>> position = std::nullopt)
    {
        harness->runTask ([&] { harness->worker->openEditor (position); });
    }

    void setStayOnTop (bool shouldStayOnTop)
    {
        harness->worker->setStayOnTop (shouldStayOnTop);
        harness->runTask ([] {});
    }

    void expectShownAbove (const PluginWindow& window)
    {
        const auto id = windowIdOf (window);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return isShown() && isKeptAbove (id); }, 5s))
            << PrivateDesktop::run ("xprop -id " + id + " _NET_WM_STATE");
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    std::unique_ptr<EngineHarness> harness;
};

TEST_F (PluginWindowTest, StaysHiddenUntilAllowedOnTopThenShowsAboveWithoutRebuildingTheEditor)
{
    openEditor();
    auto* window = harness->worker->getPluginWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_NE (window->getContentComponent(), nullptr);

    runMessageLoopFor (200ms);
    EXPECT_TRUE (isHidden());
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (harness->snapshot().windowMoves.size(), 1u) << "the placement is reported at once";

    // Opening again keeps the one window.
    openEditor (std::pair { 10, 10 });
    EXPECT_EQ (harness->worker->getPluginWindow(), window);

    const auto* editor = window->getContentComponent();
    const auto windowId = windowIdOf (*window);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        const auto notForegroundBefore = harness->snapshot().notForeground;

        setStayOnTop (true);
        expectShownAbove (*window);

        setStayOnTop (false);
        EXPECT_TRUE (runMessageLoopUntil (isHidden, 5s));
        EXPECT_GT (harness->snapshot().notForeground, notForegroundBefore);
    }

    EXPECT_EQ (window->getContentComponent(), editor) << "the editor was rebuilt";
    EXPECT_EQ (windowIdOf (*window), windowId) << "the native window was rebuilt";

    harness->runTask ([&] { harness->worker->closeEditor(); });
    EXPECT_EQ (harness->worker->getPluginWindow(), nullptr);
}

TEST_F (PluginWindowTest, ATrustQueryHidesTheWindowUntilItsResolution)
{
    setStayOnTop (true);
    openEditor();
    auto* window = harness->worker->getPluginWindow();
    ASSERT_NE (window, nullptr);
    expectShownAbove (*window);

    const auto foreignSeed = seedOf ('\x44');
    const StateIntegrity::SigningContext foreign (foreignSeed.data(), foreignSeed.size());
    const auto blob = StateIntegrity::SignedState::sign (foreign, "foreign state");
    harness->runTask ([&] { harness->worker->loadOrQueueState (blob); });

    EXPECT_EQ (harness->snapshot().trustQueries.size(), 1u);
    EXPECT_TRUE (runMessageLoopUntil (isHidden, 5s));

    // Staying on top while the question is open does not show it.
    setStayOnTop (false);
    setStayOnTop (true);
    runMessageLoopFor (200ms);
    EXPECT_TRUE (isHidden());

    const auto store = StateIntegrity::writeTrustStoreXml ({ { foreign.getPublicKey(), 1 } });
    harness->runTask ([&] { harness->worker->applyTrustResolution (*store); });
    expectShownAbove (*window);
}

TEST_F (PluginWindowTest, AHeldKeyGivesOneKeyDownAndOneKeyUp)
{
    setStayOnTop (true);
    openEditor();
    auto* window = harness->worker->getPluginWindow();
    ASSERT_NE (window, nullptr);
    expectShownAbove (*window);

    const auto id = windowIdOf (*window);
    ASSERT_TRUE (PrivateDesktop::activate (id));
    PrivateDesktop::run ("xdotool windowfocus --sync " + id);
    runMessageLoopUntil ([&] { return window->isActiveWindow(); }, 2s);

    // X delivers a key to the window under the pointer when that lies inside the focused one:
    // over the editor the plug-in's own window would take the keys.
    PrivateDesktop::run ("xdotool mousemove --sync 5 5");

    // Held long enough for the server to repeat it; the message loop runs meanwhile.
    PrivateDesktop::run ("(xdotool keydown ctrl+s; sleep 1.2; xdotool keyup ctrl+s) >/dev/null 2>&1 &");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return harness->snapshot().keys.size() >= 2; }, 5s));
    runMessageLoopFor (300ms);

    std::vector<std::string> keys;

    for (const auto& key : harness->snapshot().keys)
        keys.push_back ((key.keyDown ? "down " : "up ") + key.keyDescription);

    EXPECT_EQ (keys, (std::vector<std::string> { "down ctrl+s", "up ctrl+s" }));

    // A key still held when the window closes comes up with it.
    PrivateDesktop::run ("xdotool keydown F5");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return harness->snapshot().keys.size() >= 3; }, 5s));
    harness->runTask ([&] { harness->worker->closeEditor(); });
    PrivateDesktop::run ("xdotool keyup F5");

    const auto all = harness->snapshot().keys;
    ASSERT_EQ (all.size(), 4u);
    EXPECT_TRUE (all[2].keyDown);
    EXPECT_EQ (all[2].keyDescription, "f5");
    EXPECT_FALSE (all[3].keyDown);
    EXPECT_EQ (all[3].keyDescription, "f5");
}

TEST_F (PluginWindowTest, ReportsAMoveOnceItHasSettledAndClosesFromItsCloseButton)
{
    setStayOnTop (true);
    openEditor (std::pair { 100, 120 });
    auto* window = harness->worker->getPluginWindow();
    ASSERT_NE (window, nullptr);
    expectShownAbove (*window);
    const auto windowId = windowIdOf (*window);

    // The window manager may still move the window as it frames it: the burst starts from a
    // window at rest, whose place has been reported.
    EXPECT_TRUE (runMessageLoopUntil ([&] {
        const auto moves = harness->snapshot().windowMoves;
        return ! moves.empty() && moves.back() == std::pair { window->getX(), window->getY() };
    }, 5s));
    runMessageLoopFor (500ms);

    // A burst of moves, each soon after the last, is reported once, where it ended. The window
    // manager applies each move in its own time, and the window hears where it is from the
    // server: where a loaded window manager left the window at one step of the burst for longer
    // than the report waits, the window did settle there, and that attempt proves nothing
    // either way.
    constexpr auto stepsApart = 250ms;   // the report waits 300 ms
    bool conclusive = false;

    for (int attempt = 0; attempt < 5 && ! conclusive; ++attempt)
    {
        SCOPED_TRACE (attempt);
        const auto movesBefore = harness->snapshot().windowMoves.size();
        std::optional<std::chrono::steady_clock::time_point> lastStep;
        bool windowManagerKeptUp = true;

        for (int i = 0; i < 4; ++i)
        {
            // The window tells its owner of each step as it is made; the steps of a burst follow
            // each other within the time the report waits.
            const auto now = std::chrono::steady_clock::now();
            windowManagerKeptUp = windowManagerKeptUp && (! lastStep || now - *lastStep < stepsApart);
            lastStep = now;

            const std::pair target { 300 + 10 * i, 200 + 40 * (attempt % 2) };
            window->setTopLeftPosition (target.first, target.second);
            const auto applied = runMessageLoopUntil ([&] { return desktop.positionOnTheServer (windowId) == target; }, 2s);
            windowManagerKeptUp = windowManagerKeptUp && applied && std::chrono::steady_clock::now() - now < stepsApart;
            runMessageLoopFor (20ms);
        }

        // Every attempt ends with the window's report of where it came to rest, so that no late
        // report of one attempt is counted in the next.
        const std::pair finalPosition { 330, 200 + 40 * (attempt % 2) };
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            const auto moves = harness->snapshot().windowMoves;
            return moves.size() > movesBefore && moves.back() == finalPosition;
        }, 5s));
        runMessageLoopFor (500ms);

        if (! windowManagerKeptUp)
            continue;

        conclusive = true;
        const auto moves = harness->snapshot().windowMoves;
        ASSERT_EQ (moves.size(), movesBefore + 1) << [&] {
            std::ostringstream reported;
            for (const auto& [x, y] : moves)
                reported << " (" << x << ", " << y << ")";
            return "reported:" + reported.str();
        }();
        EXPECT_EQ (moves.back(), (std::pair { window->getX(), window->getY() }));
        EXPECT_EQ (moves.back(), finalPosition);
    }

    EXPECT_TRUE (conclusive) << "the window manager never kept up with a burst of moves in five attempts";

    // The close button tells the page and closes the window through the task queue.
    window->closeButtonPressed();
    EXPECT_EQ (harness->snapshot().windowClosed, 1);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return harness->worker->getPluginWindow() == nullptr; }, 2s));
    EXPECT_TRUE (runMessageLoopUntil (isHidden, 5s));
}

TEST_F (PluginWindowTest, AWindowBackWhereItWasReportedBeforeItSettledIsNotReportedAgain)
{
    setStayOnTop (true);
    openEditor (std::pair { 100, 120 });
    auto* window = harness->worker->getPluginWindow();
    ASSERT_NE (window, nullptr);
    expectShownAbove (*window);
    const auto windowId = windowIdOf (*window);

    // Opened where it was asked to be, and reported there once.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return desktop.positionOnTheServer (windowId) == std::pair { 100, 120 }; }, 5s));
    runMessageLoopFor (500ms);
    EXPECT_EQ (harness->snapshot().windowMoves, (std::vector<std::pair<int, int>> { { 100, 120 } }));

    // Away and back at once, as a drag that ends where it began: the page already knows where
    // the window is. (A window manager that left it away for longer than the report waits would
    // make it settle there; it is then reported, and where it came back to after that.)
    for (int round = 0; round < 3; ++round)
    {
        window->setTopLeftPosition (300, 200);
        window->setTopLeftPosition (100, 120);
        runMessageLoopFor (600ms);
    }

    const auto moves = harness->snapshot().windowMoves;

    for (std::size_t i = 1; i < moves.size(); ++i)
        EXPECT_NE (moves[i], moves[i - 1]) << "the same place reported twice in a row, at report " << i;

    EXPECT_EQ (moves.back(), (std::pair { 100, 120 }));
    EXPECT_EQ (desktop.positionOnTheServer (windowId), (std::pair { 100, 120 }));
}

} // namespace
} // namespace engine_test
