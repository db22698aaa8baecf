#include "PageSession.h"

#include "support/Polling.h"
#include "support/PrivateDesktop.h"

/*  A worker's editor window on a private desktop: shown once the host allows it to stay on top
    (a permission that came before the plug-in existed included), the worker telling the host
    each time it comes to the front or leaves it, and the keys typed into it reaching the page.
*/
namespace worker_test
{
namespace
{

const std::string editorTitle { fixtures::gain::pluginName };

juce::XmlElement stayOnTop (bool value)
{
    juce::XmlElement message ("ShouldStayOnTop");
    message.setAttribute ("value", value ? 1 : 0);
    return message;
}

TEST (WorkerForegroundTest, ReportsEachChangeOfTheForegroundOnceWhileItsEditorIsShownOnTop)
{
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");

    WorkerFolder folder;
    folder.storePluginLists ({ { "native", gainTypes() } });
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();

    // Allowed on top before there is a plug-in: applied once the engine exists.
    ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));

    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    page.send (R"({"op":"openEditor","x":null,"y":null})");

    ASSERT_TRUE (support::pollUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).size() == 1; })) << folder.readOutput();
    ASSERT_TRUE (PrivateDesktop::activate (PrivateDesktop::windowsTitled (editorTitle).front()));

    const auto inFront = worker.coordinator.take ("WorkerSubprocessForegroundChanged");
    ASSERT_TRUE (inFront.has_value()) << folder.readOutput();
    EXPECT_EQ (inFront->attributes.at ("foreground"), "1");

    // No longer allowed on top: the editor hides, and the worker is no longer in front.
    ASSERT_TRUE (worker.coordinator.send (stayOnTop (false)));
    const auto behind = worker.coordinator.take ("WorkerSubprocessForegroundChanged");
    ASSERT_TRUE (behind.has_value()) << folder.readOutput();
    EXPECT_EQ (behind->attributes.at ("foreground"), "0");
    EXPECT_TRUE (support::pollUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).empty(); }));

    // Until the window manager has moved the focus away, a poll may still find the editor in
    // front: the reports may go back and forth, but never repeat a value, and end behind.
    std::this_thread::sleep_for (1s);
    std::string last = "0";

    while (const auto report = worker.coordinator.take ("WorkerSubprocessForegroundChanged", 0ms))
    {
        EXPECT_NE (report->attributes.at ("foreground"), last) << "the same value twice in a row";
        last = report->attributes.at ("foreground");
    }

    EXPECT_EQ (last, "0");
}

TEST (WorkerForegroundTest, AKeyHeldInTheEditorReachesThePageAsOneKeyDownAndOneKeyUp)
{
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");

    WorkerFolder folder;
    folder.storePluginLists ({ { "native", gainTypes() } });
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));

    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");
    page.send (R"({"op":"openEditor","x":null,"y":null})");

    ASSERT_TRUE (support::pollUntil ([] { return PrivateDesktop::windowsTitled (editorTitle).size() == 1; })) << folder.readOutput();
    const auto id = PrivateDesktop::windowsTitled (editorTitle).front();
    ASSERT_TRUE (PrivateDesktop::activate (id));
    PrivateDesktop::run ("xdotool windowfocus --sync " + id);

    const auto inFront = worker.coordinator.take ("WorkerSubprocessForegroundChanged");
    ASSERT_TRUE (inFront.has_value()) << folder.readOutput();
    ASSERT_EQ (inFront->attributes.at ("foreground"), "1");

    // X delivers a key to the window under the pointer when that lies inside the focused one:
    // over the editor the plug-in's own window would take the keys.
    PrivateDesktop::run ("xdotool mousemove --sync 5 5");

    // Held long enough for the server to repeat it many times, in a worker that runs its own
    // message loop in its own process.
    PrivateDesktop::run ("xdotool keydown ctrl+s; sleep 1.5; xdotool keyup ctrl+s");

    std::vector<std::string> keys;

    while (keys.size() < 2 || ! page.isSilentFor (500ms))
    {
        const auto event = nlohmann::json::parse (page.readText (5s));

        if (event.contains ("keyDescription"))
            keys.push_back ((event.at ("keyDown").get<bool>() ? "down " : "up ") + event.at ("keyDescription").get<std::string>());
    }

    EXPECT_EQ (keys, (std::vector<std::string> { "down ctrl+s", "up ctrl+s" })) << folder.readOutput();
}

TEST (WorkerForegroundTest, AnEditorOpenedAndClosedTwentyTimesWhileBlocksFlowLeavesTheWorkerServing)
{
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");

    WorkerFolder folder;
    folder.storePluginLists ({ { "native", gainTypes() } });
    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder)) << folder.readOutput();
    ASSERT_TRUE (worker.coordinator.send (stayOnTop (true)));

    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");

    Block block;
    block.left = rampSamples (128);
    block.right = rampSamples (128, -0.2f);

    /** Blocks for a while, as a playing page sends them; the texts that came in between. */
    const auto play = [&] (std::chrono::milliseconds duration)
    {
        std::vector<std::string> texts;
        const auto end = std::chrono::steady_clock::now() + duration;

        while (std::chrono::steady_clock::now() < end)
        {
            auto [reply, between] = processCollectingTexts (page, block);
            texts.insert (texts.end(), between.begin(), between.end());
        }

        return texts;
    };

    // A worker that ends drops the page's connection: the read then throws.
    try
    {
        for (int round = 0; round < 20; ++round)
        {
            SCOPED_TRACE (round);
            page.send (R"({"op":"openEditor","x":null,"y":null})");

            // The window reports its place as soon as it is made; the plug-in draws meanwhile.
            bool placed = false;

            for (int wait = 0; ! placed && wait < 50; ++wait)
                for (const auto& text : play (100ms))
                    placed = placed || text.find (R"("moved":true)") != std::string::npos;

            ASSERT_TRUE (placed) << folder.readOutput();

            page.send (R"({"op":"closeEditor"})");
            play (std::chrono::milliseconds (50 + 25 * (round % 5)));
        }

        play (500ms);
    }
    catch (const std::exception& error)
    {
        FAIL() << error.what() << "\n" << folder.readOutput();
    }

    EXPECT_FALSE (worker.coordinator.hasExited()) << folder.readOutput();
}

} // namespace
} // namespace worker_test
