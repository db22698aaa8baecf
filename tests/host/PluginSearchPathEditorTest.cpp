#include "host/PluginSearchPaths.h"
#include "host/PluginSearchPathEditorContent.h"

#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"
#include "support/TemporarySettings.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using Strings = std::vector<std::string>;

/** The host's search paths with their settings in a folder of the test's own, on a private
    desktop with a window manager, and the fake zenity first on PATH as the folder chooser. */
class PluginSearchPathEditorTest : public ::testing::Test
{
protected:
    PluginSearchPathEditorTest()
    {
        previousPath = std::getenv ("PATH");
        setenv ("PATH", (std::string (DERIDO_SOURCE_DIR "/tests/support/fake-zenity:") + previousPath).c_str(), 1);
        setenv ("FAKE_ZENITY_LOG", zenityLog.getFile().getFullPathName().toRawUTF8(), 1);
        unsetenv ("FAKE_ZENITY_ANSWER");
        unsetenv ("FAKE_ZENITY_HOLD");
    }

    ~PluginSearchPathEditorTest() override
    {
        setenv ("PATH", previousPath.c_str(), 1);
    }

    void SetUp() override
    {
        ASSERT_EQ (desktop.failure(), "");
        ASSERT_TRUE (settings.getFolder().isDirectory());
    }

    /** The shared wait with this suite's generous default: the display, the window manager and
        the chooser child are slow on a loaded machine, not wrong. */
    static bool runMessageLoopUntil (const std::function<bool()>& done,
                                     std::chrono::milliseconds timeout = std::chrono::seconds (30))
    {
        return support::runMessageLoopUntil (done, timeout);
    }

    static void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs an X tool while the message loop goes on, so that the window manager never waits on
        this process while this process waits on the tool. */
    static void runWhileDispatching (const juce::StringArray& command)
    {
        juce::ChildProcess tool;
        ASSERT_TRUE (tool.start (command, 0));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! tool.isRunning(); })) << command.joinIntoString (" ");
    }

    /** A real mouse click in the middle of the component, through the X server. */
    static void clickAt (juce::Point<int> where)
    {
        runWhileDispatching ({ "xdotool", "mousemove", juce::String (where.x), juce::String (where.y), "click", "1" });
        runMessageLoopFor (100);
    }

    static void click (juce::Component& component)
    {
        runMessageLoopFor (50);
        clickAt (component.getScreenBounds().getCentre());
    }

    static void clickRow (juce::ListBox& list, int row)
    {
        runMessageLoopFor (50);
        clickAt (list.localAreaToGlobal (list.getRowPosition (row, true)).getCentre());
    }

    /** The window manager's frame around the window, once the window manager has said. */
    static juce::BorderSize<int> frameAround (juce::Component& window)
    {
        if (auto* peer = window.getPeer())
            if (const auto frame = peer->getFrameSizeIfPresent())
                return *frame;

        return {};
    }

    /** Opens the window and waits until the window manager has framed it, placed it and given it
        the focus, and the window has heard of all that. */
    PluginSearchPathEditorContent& openEditor()
    {
        searchPaths.openEditor();
        std::string window;
        EXPECT_TRUE (runMessageLoopUntil ([&] {
            const auto windows = PrivateDesktop::windowsTitled (PluginSearchPathEditor::windowTitle);
            window = windows.size() == 1 ? windows[0] : std::string();
            return ! window.empty() && PrivateDesktop::run ("xdotool getactivewindow 2>/dev/null") == window + "\n";
        }));
        // The window manager moves the window into its frame; the window learns its frame and
        // where it now is from the server's notices, also those a round trip queued in Xlib.
        runMessageLoopUntil ([this] { return frameAround (*searchPaths.getEditor()).getTop() > 0; }, std::chrono::seconds (10));
        runMessageLoopUntil ([&] {
            const auto [x, y] = desktop.positionOnTheServer (window);
            return juce::Point<int> (x, y) == searchPaths.getEditor()->getScreenPosition();
        }, std::chrono::seconds (10));
        runMessageLoopFor (100);
        return *dynamic_cast<PluginSearchPathEditorContent*> (searchPaths.getEditor()->getContentComponent());
    }

    /** Clicks "+" with the fake chooser answering this folder (cancelling when empty) and waits
        until the answer has been handled. */
    void addWithChooser (SearchPathEditorWidget& widget, const std::string& answer)
    {
        setenv ("FAKE_ZENITY_ANSWER", answer.c_str(), 1);
        const auto choosersBefore = chooserRuns().size();
        click (widget.addButton);
        runMessageLoopUntil ([&] { return chooserRuns().size() == choosersBefore + 1 && ! widget.isChoosingFolder(); });
        ASSERT_EQ (chooserRuns().size(), choosersBefore + 1);
        ASSERT_FALSE (widget.isChoosingFolder());
    }

    /** The arguments of each run of the chooser so far. */
    std::vector<Strings> chooserRuns()
    {
        std::vector<Strings> runs;
        std::ifstream log (zenityLog.getFile().getFullPathName().toStdString());
        Strings arguments;

        for (std::string line; std::getline (log, line);)
        {
            if (line == "--")
            {
                runs.push_back (arguments);
                arguments.clear();
            }
            else
            {
                arguments.push_back (line);
            }
        }

        return runs;
    }

    /** What the settings file on disk holds for the search paths, as written by the host. */
    std::string searchPathsOnDisk()
    {
        juce::PropertiesFile fromDisk (settings.options());
        return fromDisk.getValue (searchPathsSettingKey).toStdString();
    }

    std::string searchPathsInMemory()
    {
        return searchPathSettingsToXml (searchPaths.members())->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    }

    juce::File makeFolder (const std::string& name)
    {
        auto folder = foldersRoot.getFile().getChildFile (name);
        EXPECT_TRUE (folder.createDirectory());
        return folder;
    }

    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    std::string previousPath;
    juce::TemporaryFile zenityLog, foldersRoot;
    juce::ScopedJuceInitialiser_GUI juce;
    const support::TemporarySettings settings;
    const std::unique_ptr<juce::ApplicationProperties> applicationProperties = settings.makeApplicationProperties();
    PluginSearchPaths searchPaths { *applicationProperties };
};

TEST_F (PluginSearchPathEditorTest, OpensOnceAsAFixedWindowOfItsSizeAndLayout)
{
    auto& content = openEditor();
    auto* window = searchPaths.getEditor();

    searchPaths.openEditor();
    runMessageLoopFor (200);
    EXPECT_EQ (searchPaths.getEditor(), window);

    const auto windows = PrivateDesktop::windowsTitled (PluginSearchPathEditor::windowTitle);
    ASSERT_EQ (windows.size(), 1u);
    const auto geometry = PrivateDesktop::run ("xdotool getwindowgeometry " + windows[0]);
    EXPECT_NE (geometry.find ("Geometry: 600x380"), std::string::npos) << geometry;

    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());
    // The window manager puts its frame where the window asked to be.
    const auto frame = frameAround (*window);
    EXPECT_EQ (window->getScreenPosition() - juce::Point<int> (frame.getLeft(), frame.getTop()),
               PluginSearchPathEditor::initialPosition()) << geometry;
    EXPECT_EQ (PluginSearchPathEditor::initialPosition(), juce::Point<int> ((1280 - 600) / 2, (800 - 380) / 2));

    struct Child
    {
        juce::Component& component;
        juce::Rectangle<int> bounds;
    };

    const Child children[] = {
        { content.vstLabel, { 10, 10, 580, 20 } },
        { content.vstDefaultToggle, { 100, 10, 500, 20 } },
        { content.vstPathsWidget, { 10, 30, 580, 150 } },
        { content.vst3Label, { 10, 200, 580, 20 } },
        { content.vst3DefaultToggle, { 100, 200, 500, 20 } },
        { content.vst3PathsWidget, { 10, 220, 580, 150 } },
        { content.vst3PathsWidget.listBox, { 10, 10, 560, 100 } },
        { content.vst3PathsWidget.addButton, { 515, 115, 25, 25 } },
        { content.vst3PathsWidget.removeButton, { 545, 115, 25, 25 } },
    };

    for (const auto& child : children)
        EXPECT_EQ (child.component.getBounds(), child.bounds) << child.component.getBounds().toString();

    EXPECT_EQ (content.vstLabel.getText(), "VST");
    EXPECT_EQ (content.vst3Label.getText(), "VST3");
    EXPECT_EQ (content.vstDefaultToggle.getButtonText(), "Include default search paths");
    EXPECT_EQ (content.vst3DefaultToggle.getButtonText(), "Include default search paths");
    EXPECT_EQ (content.vstPathsWidget.addButton.getButtonText(), "+");
    EXPECT_EQ (content.vstPathsWidget.removeButton.getButtonText(), "-");
}

TEST_F (PluginSearchPathEditorTest, ItsCloseButtonDestroysItAndTheNextOpenMakesANewOne)
{
    openEditor();
    // The close button sits at the right end of the title bar that openbox draws above the window.
    const auto client = searchPaths.getEditor()->getScreenBounds();
    const auto titleBarHeight = frameAround (*searchPaths.getEditor()).getTop();
    clickAt ({ client.getRight() - 8, client.getY() - titleBarHeight / 2 });
    runMessageLoopUntil ([&] { return searchPaths.getEditor() == nullptr; });
    EXPECT_EQ (searchPaths.getEditor(), nullptr);
    runMessageLoopUntil ([] { return PrivateDesktop::windowsTitled (PluginSearchPathEditor::windowTitle).empty(); });
    EXPECT_TRUE (PrivateDesktop::windowsTitled (PluginSearchPathEditor::windowTitle).empty());

    openEditor();
    EXPECT_EQ (PrivateDesktop::windowsTitled (PluginSearchPathEditor::windowTitle).size(), 1u);
}

TEST_F (PluginSearchPathEditorTest, EveryEditReachesTheSettingsFileAtOnce)
{
    const auto first = makeFolder ("first folder").getFullPathName().toStdString();
    const auto second = makeFolder ("second").getFullPathName().toStdString();
    auto& content = openEditor();
    auto& widget = content.vst3PathsWidget;

    // Nothing is written before the first edit.
    EXPECT_EQ (searchPathsOnDisk(), "");

    addWithChooser (widget, first);
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, (Strings { first }));
    EXPECT_EQ (searchPathsOnDisk(), searchPathsInMemory());
    EXPECT_EQ (chooserRuns().back(), (Strings { "--file-selection", "--title=Select search path", "--directory" }));

    addWithChooser (widget, first);
    addWithChooser (widget, "");
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, (Strings { first })) << "a folder already listed, or a cancel, adds nothing";

    addWithChooser (widget, second);
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, (Strings { first, second }));
    EXPECT_EQ (searchPaths.members().vstSearchPaths, Strings {});
    EXPECT_EQ (widget.listBox.getModel()->getNumRows(), 2);
    EXPECT_EQ (searchPathsOnDisk(), searchPathsInMemory());

    // "-" removes the row the user marked; with no row marked it does nothing.
    clickRow (widget.listBox, 0);
    EXPECT_EQ (widget.model->lastSelectedRow, 0);
    click (widget.removeButton);
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, (Strings { second }));
    EXPECT_EQ (searchPathsOnDisk(), searchPathsInMemory());

    click (widget.removeButton);
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, (Strings { second }));

    clickRow (widget.listBox, 0);
    click (widget.removeButton);
    EXPECT_EQ (searchPaths.members().vst3SearchPaths, Strings {});
    EXPECT_EQ (searchPathsOnDisk(), "<SearchPathSettings useVstDefaultSearchPaths=\"1\" useVst3DefaultSearchPaths=\"1\">"
                                    "<vstSearchPaths/><vst3SearchPaths/></SearchPathSettings>");

    // One switch clicked stores both.
    click (content.vstDefaultToggle);
    EXPECT_FALSE (searchPaths.members().useVstDefaultSearchPaths);
    EXPECT_TRUE (searchPaths.members().useVst3DefaultSearchPaths);
    EXPECT_EQ (searchPathsOnDisk(), "<SearchPathSettings useVstDefaultSearchPaths=\"0\" useVst3DefaultSearchPaths=\"1\">"
                                    "<vstSearchPaths/><vst3SearchPaths/></SearchPathSettings>");
}

TEST_F (PluginSearchPathEditorTest, PlusClickedAgainWhileTheChooserIsOpenOpensNoSecondOne)
{
    const auto folder = makeFolder ("chosen").getFullPathName().toStdString();
    juce::TemporaryFile hold;
    ASSERT_TRUE (hold.getFile().create());
    setenv ("FAKE_ZENITY_HOLD", hold.getFile().getFullPathName().toRawUTF8(), 1);
    setenv ("FAKE_ZENITY_ANSWER", folder.c_str(), 1);

    auto& widget = openEditor().vstPathsWidget;
    click (widget.addButton);
    click (widget.addButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chooserRuns().size() == 1; }));
    runMessageLoopFor (300);
    EXPECT_EQ (chooserRuns().size(), 1u);

    ASSERT_TRUE (hold.getFile().deleteFile());
    runMessageLoopUntil ([&] { return ! widget.isChoosingFolder(); });
    EXPECT_EQ (searchPaths.members().vstSearchPaths, (Strings { folder }));
    EXPECT_EQ (chooserRuns().size(), 1u);
}

TEST_F (PluginSearchPathEditorTest, ClosingTheWindowWhileTheChooserIsOpenEndsTheChooserAndAddsNothing)
{
    juce::TemporaryFile hold;
    ASSERT_TRUE (hold.getFile().create());
    setenv ("FAKE_ZENITY_HOLD", hold.getFile().getFullPathName().toRawUTF8(), 1);
    setenv ("FAKE_ZENITY_ANSWER", makeFolder ("late").getFullPathName().toRawUTF8(), 1);

    auto& widget = openEditor().vstPathsWidget;
    click (widget.addButton);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return chooserRuns().size() == 1; }));
    ASSERT_TRUE (widget.isChoosingFolder());

    searchPaths.closeEditor();
    ASSERT_TRUE (hold.getFile().deleteFile());
    runMessageLoopFor (500);

    EXPECT_EQ (searchPaths.members().vstSearchPaths, Strings {});
    EXPECT_EQ (searchPathsOnDisk(), "");
}

TEST_F (PluginSearchPathEditorTest, AScanAfterAnEditSearchesTheNewFolder)
{
    const juce::File installed ("/usr/lib/vst/Kars-vst.so");

    if (! installed.existsAsFile())
        GTEST_SKIP() << "dpf-plugins-vst is not installed";

    const auto folder = makeFolder ("My VST Plugins");
    ASSERT_TRUE (installed.copyFileTo (folder.getChildFile ("Kars-vst.so")));

    auto& content = openEditor();
    click (content.vstDefaultToggle);
    addWithChooser (content.vstPathsWidget, folder.getFullPathName().toStdString());

    juce::VSTPluginFormat format;
    const auto path = searchPaths.foldersToScan (format);
    EXPECT_EQ (path.toString(), folder.getFullPathName());

    juce::KnownPluginList list;
    juce::PluginDirectoryScanner scanner (list, format, path, true, juce::File(), true);
    juce::String name;

    while (scanner.scanNextFile (true, name))
    {
    }

    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].name, "Kars-vst");
    EXPECT_TRUE (list.getTypes()[0].fileOrIdentifier.startsWith (folder.getFullPathName()));
}

} // namespace
