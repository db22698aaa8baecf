#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct _XDisplay;

/** A desktop of one test's own: a private Xvfb display, and on request the openbox window
    manager and a system tray (tint2's panel holding only its tray) on it. Other tests' windows, window managers and trays on
    the shared display cannot get in the way.

    While it lives, DISPLAY names its display in this process and so in every child the test
    starts. Make it before anything opens a display (before juce::ScopedJuceInitialiser_GUI);
    the destructor stops what it started and puts DISPLAY back.
*/
class PrivateDesktop
{
public:
    enum class WindowManager { no, yes };
    enum class SystemTray { no, yes };

    /** The program that hosts the system tray. */
    static constexpr const char* trayHostProgram = "tint2";

    explicit PrivateDesktop (WindowManager windowManager = WindowManager::no, SystemTray tray = SystemTray::no);
    ~PrivateDesktop();

    PrivateDesktop (const PrivateDesktop&) = delete;
    PrivateDesktop& operator= (const PrivateDesktop&) = delete;

    /** Starts the tray host (again) and waits until it runs; false when it does not come up. */
    bool startSystemTray();

    /** Ends the tray host with SIGKILL, as a panel that crashes goes, and waits until it has gone. */
    void killSystemTray();

    /** Empty when everything asked for runs, else what failed. */
    const std::string& failure() const { return startFailure; }

    /** The display name, for example ":7". */
    const std::string& display() const { return displayName; }

    /** Runs a shell command on this display and returns its standard output. */
    static std::string run (const std::string& command);

    /** Makes the window (an id as xdotool prints it) the active one, and waits until the window
        manager names it active. A window mapped a moment ago may not be managed yet, and a
        request to activate it would be dropped, so the request is repeated. False when it never
        became active. */
    static bool activate (const std::string& window);

    /** The ids of the visible windows whose title is exactly this text. */
    static std::vector<std::string> windowsTitled (const std::string& title);

    /** Where the X server has the window's top-left corner on the screen, as { x, y }; what a
        window believes is only true once the server and the window manager have caught up. */
    std::pair<int, int> positionOnTheServer (const std::string& window) const;

    /** True when a window of the process has been taken into another window, as a tray host
        takes the icon it docks. */
    static bool hasEmbeddedWindow (int pid);

    /** True when a program of this name is on PATH. */
    static bool hasProgram (const std::string& name);

private:
    static constexpr int stillRunning = -1;

    bool startServer();
    bool startServerOnce();
    bool startProgramUntil (const std::vector<std::string>& arguments, const std::vector<std::string>& readyChecks);
    static bool waitFor (const std::string& checkCommand, pid_t program, int& status);

    std::vector<pid_t> processes;
    pid_t trayProcess = -1;
    _XDisplay* connection = nullptr;
    std::string displayName;
    std::string previousDisplay;
    bool hadDisplay = false;
    std::string startFailure;
};
