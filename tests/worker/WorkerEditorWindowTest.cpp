#include "PageSession.h"

#include "support/PrivateDesktop.h"

#include <sstream>

/*  Where a worker's editor window goes and what the page hears of it, on a private desktop whose
    window manager frames windows (openbox): the corner the page names in "openEditor" is the
    corner it hears in "moved", so an editor reopened where it was reported opens there, and each
    move the window comes to rest after is reported once.
*/
namespace worker_test
{
namespace
{

using Position = std::pair<int, int>;

const std::string editorTitle { fixtures::gain::pluginName };

juce::XmlElement stayOnTop (bool value)
{
    juce::XmlElement message ("ShouldStayOnTop");
    message.setAttribute ("value", value ? 1 : 0);
    return message;
}

std::string describe (const std::vector<Position>& positions)
{
    std::ostringstream text;

    for (const auto& [x, y] : positions)
        text << " (" << x << ", " << y << ")";

    return positions.empty() ? " nothing" : text.str();
}

class WorkerEditorWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ (desktop.failure(), "");
        folder.storePluginLists ({ { "native", gainTypes() } });
        ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
        ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));

        page = std::make_unique<PageSession> (worker.port);
        ASSERT_EQ (page->instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "The worker's output:\n" << folder.readOutput();
    }

    /** Opens the editor at the position and waits until it is shown where it last said it is.
        Returns the window's id, empty when it never got there. */
    std::string openEditorAt (Position position)
    {
        page->send (nlohmann::json { { "op", "openEditor" }, { "x", position.first }, { "y", position.second } }.dump());
        return windowShownWhereReported();
    }

    std::string windowShownWhereReported()
    {
        std::string window;
        readPageUntil ([&] {
            const auto windows = PrivateDesktop::windowsTitled (editorTitle);
            window = windows.size() == 1 ? windows.front() : std::string();
            return ! window.empty() && ! moves.empty() && desktop.positionOnTheServer (window) == moves.back();
        });
        return window;
    }

    void closeEditor()
    {
        page->send (R"({"op":"closeEditor"})");
        readPageUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).empty(); });
    }

    /** Reads the page's texts, keeping where each "moved" event says the window is, until the
        condition holds; false when it did not within the time-out. */
    bool readPageUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        while (! condition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;

            if (! page->isSilentFor (20ms))
                keepIfMoved (page->readText());
        }

        return true;
    }

    /** Reads the page's texts until none has come for a while: longer than the window waits
        before it reports a move, so that a report still due has come. */
    void readPageUntilQuiet()
    {
        while (! page->isSilentFor (1500ms))
            keepIfMoved (page->readText());
    }

    void keepIfMoved (const std::string& text)
    {
        const auto event = nlohmann::json::parse (text);

        if (event.contains ("moved"))
        {
            EXPECT_EQ (event.at ("moved"), true);
            moves.emplace_back (event.at ("x").get<int>(), event.at ("y").get<int>());
        }
    }

    std::vector<Position> movesSince (std::size_t count) const
    {
        return { moves.begin() + std::ptrdiff_t (count), moves.end() };
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    WorkerFolder folder;
    StartedWorker worker;
    std::unique_ptr<PageSession> page;
    std::vector<Position> moves;
};

TEST_F (WorkerEditorWindowTest, AnEditorReopenedWhereItWasReportedOpensThere)
{
    const Position requested { 100, 80 };
    auto reopenAt = requested;

    for (int opening = 0; opening < 5; ++opening)
    {
        SCOPED_TRACE (opening);
        const auto movesBefore = moves.size();

        const auto window = openEditorAt (reopenAt);
        ASSERT_FALSE (window.empty()) << "reported:" << describe (moves) << "\n" << folder.readOutput();
        readPageUntilQuiet();

        // The placement is reported at once and the window manager's framing moves nothing.
        EXPECT_EQ (movesSince (movesBefore), std::vector<Position> { requested }) << "reported:" << describe (movesSince (movesBefore));
        EXPECT_EQ (desktop.positionOnTheServer (window), requested);

        reopenAt = moves.back();
        closeEditor();
    }
}

TEST_F (WorkerEditorWindowTest, EachMoveIsReportedOnceWhereTheWindowCameToRest)
{
    const auto window = openEditorAt ({ 100, 80 });
    ASSERT_FALSE (window.empty()) << "reported:" << describe (moves) << "\n" << folder.readOutput();
    readPageUntilQuiet();

    // Moved as another program moves it, through the window manager; the last move goes back to
    // a place reported before, but not last.
    const std::vector<Position> requests { { 300, 200 }, { 340, 260 }, { 300, 200 } };

    for (const auto& [x, y] : requests)
    {
        SCOPED_TRACE (::testing::Message() << "move to (" << x << ", " << y << ")");
        const auto movesBefore = moves.size();
        const auto before = desktop.positionOnTheServer (window);

        PrivateDesktop::run ("xdotool windowmove " + window + " " + std::to_string (x) + " " + std::to_string (y));
        ASSERT_TRUE (readPageUntil ([&] { return moves.size() > movesBefore; })) << "no report of the move";
        readPageUntilQuiet();

        const auto reported = movesSince (movesBefore);
        const auto where = desktop.positionOnTheServer (window);
        EXPECT_NE (where, before);
        EXPECT_EQ (reported, std::vector<Position> { where }) << "reported:" << describe (reported);
    }
}

TEST_F (WorkerEditorWindowTest, AnEditorShownOnlyLaterOrHiddenAndShownAgainStaysWhereItWasPlaced)
{
    // Opened while the host does not let it stay in front: made and placed, but hidden.
    ASSERT_TRUE (worker.coordinator.send (stayOnTop (false)));
    page->send (R"({"op":"openEditor","x":100,"y":80})");
    readPageUntilQuiet();
    EXPECT_EQ (moves, std::vector<Position> { Position (100, 80) }) << "reported:" << describe (moves);

    ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));
    const auto window = windowShownWhereReported();
    ASSERT_FALSE (window.empty()) << "reported:" << describe (moves);
    readPageUntilQuiet();
    EXPECT_EQ (desktop.positionOnTheServer (window), (Position { 100, 80 }));
    const auto movesBefore = moves.size();
    EXPECT_EQ (movesBefore, 1u) << "reported:" << describe (moves);

    // Hidden again while the host does not let it stay in front: at once again, and for longer than
    // the window waits before it reports a move.
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (worker.coordinator.send (stayOnTop (false)));
        ASSERT_TRUE (readPageUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).empty(); }));

        if (round == 1)
            readPageUntilQuiet();

        ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));
        ASSERT_TRUE (readPageUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).size() == 1; }));
        readPageUntilQuiet();

        EXPECT_EQ (desktop.positionOnTheServer (window), (Position { 100, 80 }));
        EXPECT_EQ (movesSince (movesBefore), std::vector<Position> {}) << "reported:" << describe (movesSince (movesBefore));
    }
}

} // namespace
} // namespace worker_test
