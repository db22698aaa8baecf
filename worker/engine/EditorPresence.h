#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "worker/engine/PluginWindowOwner.h"
#include "worker/engine/QuorvelKeyListener.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class PluginWindow;

/** The plug-in's editor window and what the page hears of it: shown, kept on top and brought
    forward only while the host lets worker windows stay in front and no trust question is open,
    hidden otherwise; its place once it has settled; its close button; the keys pressed in it;
    and that the worker is not in front, once after loading and whenever the window goes.

    Message thread only. The owner's timer asks which reports are due (a settled move, the first
    word about the foreground) and runs them as tasks, in line with the engine's other work.
*/
class EditorPresence : private PluginWindowOwner
{
public:
    using Clock = std::chrono::steady_clock;
    using WindowPosition = std::pair<int, int>;

    static constexpr auto windowMovedReportDelay = std::chrono::milliseconds (300);
    static constexpr auto notForegroundReportDelay = std::chrono::milliseconds (200);

    /** Each must be set; all are called on the message thread. */
    struct Callbacks
    {
        /** A key went down or up in the window. */
        std::function<void (const KeyDescription&)> onKey;

        /** The window's close button was pressed. */
        std::function<void()> onWindowClosed;

        /** The window was placed, or moved and settled there. */
        std::function<void (WindowPosition)> onWindowMoved;

        /** Always false: the window was hidden or closed, or the plug-in loaded a while ago. */
        std::function<void (bool)> onForegroundChanged;

        /** Whether a state waits for the host's trust decision, which keeps the window hidden. */
        std::function<bool()> isTrustQueryPending;

        /** The window is to be closed later, not inside its own handlers or construction. */
        std::function<void()> closeLater;
    };

    /** What a poll found due; each is to be run later, as a task. */
    struct DueReports
    {
        bool windowMoved = false;
        bool notForeground = false;
    };

    explicit EditorPresence (Callbacks callbacks);
    ~EditorPresence() override;

    EditorPresence (const EditorPresence&) = delete;
    EditorPresence& operator= (const EditorPresence&) = delete;

    /** Opens the plug-in's editor window at a position or centred; an open one comes forward. */
    void open (juce::AudioPluginInstance& instance, std::optional<WindowPosition> position);

    /** Closes the window and releases the keys held in it. */
    void close();

    /** Closes the window without a word about its keys: the engine is going. */
    void closeForShutdown();

    /** The host allows (or no longer allows) the window to stay in front. */
    void setStayOnTop (bool shouldStayOnTop);

    /** The host's keyboard setting; only recorded. */
    void setKeyboardEnabled (bool isEnabled) { keyboardEnabled = isEnabled; }

    /** Shows the window on top while the host allows it and no trust query is open; hides it
        otherwise. */
    void applyVisibility();

    /** The plug-in loaded now: not being in front is reported once, a little later. */
    void pluginLoaded() { loadTime = Clock::now(); }

    /** The reports that are due at this time. */
    DueReports takeDueReports (Clock::time_point now);

    /** Reports the window's place once it has settled. */
    void reportWindowMoved();

    /** Reports that the worker is not in front. */
    void reportNotForeground();

    /** The window while one is open. */
    PluginWindow* getWindow() const noexcept { return window.get(); }

private:
    // PluginWindowOwner
    void pluginWindowPlaced (WindowPosition topLeft) override;
    void pluginWindowMoved (WindowPosition topLeft) override;
    void pluginWindowCloseRequested() override;
    void pluginWindowHasNoEditor() override;

    const Callbacks callbacks;
    QuorvelKeyListener keyListener;
    std::unique_ptr<PluginWindow> window;

    bool stayOnTop = false;
    bool keyboardEnabled = false;

    std::atomic<bool> windowMoved { false };
    Clock::time_point windowMovedTime = Clock::now();
    WindowPosition windowPosition { 0, 0 };

    /** Where the page was last told the window is; a window that comes back there before it has
        settled has not moved for the page. */
    std::optional<WindowPosition> reportedWindowPosition;

    Clock::time_point loadTime {};
    bool notForegroundPending = true;
};
