#include "PrivateDesktop.h"

#include "support/Polling.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xlib.h>

namespace
{
// The application object makes JUCE ignore X errors (a window property that one window manager
// lacks, a window gone in the meantime); a test has no application object, and Xlib's default
// handler would end the test, so tests ignore them the same way.
int ignoreXError (Display*, XErrorEvent* event)
{
    if (std::getenv ("DERIDO_TRACE_X_ERRORS") != nullptr)
        std::fprintf (stderr, "X error %d for request %d.%d on 0x%lx\n", event->error_code, event->request_code,
                      event->minor_code, event->resourceid);

    return 0;
}

/** Starts a program with standard output and error going nowhere, and the descriptor
    passOn (when not -1) as its descriptor 3. The program is ended when this process ends, so a
    test that dies leaves no display server behind. */
pid_t spawn (const std::vector<std::string>& arguments, int passOn = -1)
{
    std::vector<char*> argv;

    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    const auto parent = getpid();
    const auto pid = fork();

    if (pid != 0)
        return pid;

    // In the child: only calls that are safe after fork() until exec.
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != parent)
        _exit (127);

    const auto devNull = open ("/dev/null", O_WRONLY);
    dup2 (devNull, 1);
    dup2 (devNull, 2);

    if (passOn == 3)
        fcntl (3, F_SETFD, 0);
    else if (passOn >= 0)
        dup2 (passOn, 3);

    execvp (argv[0], argv.data());
    _exit (127);
}

void stop (pid_t pid)
{
    kill (pid, SIGTERM);

    if (support::pollUntil ([pid] { return waitpid (pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds (2)))
        return;

    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}
} // namespace

PrivateDesktop::PrivateDesktop (WindowManager windowManager, SystemTray tray)
{
    if (const auto* display = std::getenv ("DISPLAY"))
    {
        hadDisplay = true;
        previousDisplay = display;
    }

    XSetErrorHandler (ignoreXError);

    if (! startServer())
        return;

    if (windowManager == WindowManager::yes)
    {
        // openbox claims the screen early in its start-up, but until it has finished starting it
        // frames a new window as one that was there before it: around the window where it stands
        // instead of where the window asked its frame to be. It runs its start-up command only
        // once it has finished, so that command's mark is what says it is ready. Windows made
        // before the window manager has named its protocols would lack them (JUCE only looks up
        // WM_DELETE_WINDOW and WM_TAKE_FOCUS), so wait for those too. The list of what it
        // supports can still lack the request for frame extents after that mark (seen under
        // load), and a window asking then would go unframed; wait for that entry as well.
        if (! startProgramUntil ({ "openbox", "--sm-disable", "--startup",
                                   "xprop -root -f _TEST_WINDOW_MANAGER_READY 8s -set _TEST_WINDOW_MANAGER_READY yes" },
                                 { "xprop -root _TEST_WINDOW_MANAGER_READY", "xprop -root _NET_SUPPORTING_WM_CHECK",
                                   "xprop -root _NET_SUPPORTED | grep -o _NET_REQUEST_FRAME_EXTENTS",
                                   "xlsatoms -name WM_TAKE_FOCUS", "xlsatoms -name WM_DELETE_WINDOW" }))
            return;
    }

    if (tray == SystemTray::yes)
    {
        if (! hasProgram (trayHostProgram))
        {
            startFailure = std::string (trayHostProgram) + " is not installed";
            return;
        }

        startSystemTray();
    }
}

bool PrivateDesktop::startSystemTray()
{
    if (! startProgramUntil ({ trayHostProgram, "-c", DERIDO_SOURCE_DIR "/tests/support/tint2rc" },
                             { std::string ("xdotool search --class ") + trayHostProgram }))
        return false;

    trayProcess = processes.back();
    return true;
}

void PrivateDesktop::killSystemTray()
{
    if (trayProcess < 0)
        return;

    kill (trayProcess, SIGKILL);
    waitpid (trayProcess, nullptr, 0);
    processes.erase (std::find (processes.begin(), processes.end(), trayProcess));
    trayProcess = -1;

    // The display notices the end of its client a moment later; its windows go then.
    support::pollUntil ([] { return run (std::string ("xdotool search --class ") + trayHostProgram + " 2>/dev/null").empty(); },
                        std::chrono::seconds (60), std::chrono::milliseconds (50));
}

PrivateDesktop::~PrivateDesktop()
{
    for (auto it = processes.rbegin(); it != processes.rend(); ++it)
    {
        // The server goes last; it would reset if our own connection were its last client.
        if (it + 1 == processes.rend() && connection != nullptr)
            XCloseDisplay (connection);

        stop (*it);
    }

    if (hadDisplay)
        setenv ("DISPLAY", previousDisplay.c_str(), 1);
    else
        unsetenv ("DISPLAY");
}

bool PrivateDesktop::startServer()
{
    // A server that ends before it names its display (the number it picked was still held by
    // one that was going away) is started again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        startFailure.clear();

        if (startServerOnce())
            return true;

        if (startFailure != "Xvfb did not report its display")
            return false;
    }

    return false;
}

bool PrivateDesktop::startServerOnce()
{
    // Xvfb picks a free display number itself and writes it to the descriptor given.
    int ends[2];

    if (pipe2 (ends, O_CLOEXEC) != 0)
    {
        startFailure = "no pipe for Xvfb";
        return false;
    }

    const auto pid = spawn ({ "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, ends[1]);
    close (ends[1]);

    if (pid < 0)
    {
        close (ends[0]);
        startFailure = "Xvfb could not be started";
        return false;
    }

    std::string number;
    pollfd reader { ends[0], POLLIN, 0 };

    // Generous: the server compiles its keymap before it names its display, slowly under load.
    while (poll (&reader, 1, 60000) > 0)
    {
        char c = 0;

        if (read (ends[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close (ends[0]);

    if (number.empty())
    {
        stop (pid);
        startFailure = "Xvfb did not report its display";
        return false;
    }

    processes.push_back (pid);

    displayName = ":" + number;
    setenv ("DISPLAY", displayName.c_str(), 1);

    // The server names its display once it listens, yet a client that connects at once is
    // sometimes turned away; the window manager then ends at start. Connect until the server
    // takes a client, and keep that connection: an X server without clients resets itself,
    // and a client that comes during the reset is turned away the same way.
    for (int attempt = 0; attempt < 400 && connection == nullptr; ++attempt)
    {
        connection = XOpenDisplay (displayName.c_str());

        if (connection == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    if (connection == nullptr)
    {
        startFailure = "Xvfb takes no clients";
        return false;
    }

    return true;
}

bool PrivateDesktop::startProgramUntil (const std::vector<std::string>& arguments,
                                        const std::vector<std::string>& readyChecks)
{
    // A program that ends before it is ready (the display turned it away) is started again;
    // one that still runs is given the time it takes.
    constexpr int attempts = 3;
    int status = 0;

    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        const auto pid = spawn (arguments);

        if (pid < 0)
            break;

        const auto ready = [&]
        {
            for (const auto& check : readyChecks)
                if (! waitFor (check, pid, status))
                    return false;

            return true;
        }();

        if (ready)
        {
            processes.push_back (pid);
            return true;
        }

        if (status == stillRunning)
        {
            processes.push_back (pid);
            break;
        }
    }

    startFailure = arguments.front() + " did not start"
                 + (status == stillRunning ? std::string (" in time") : " (exit status " + std::to_string (status) + ")");
    return false;
}

bool PrivateDesktop::waitFor (const std::string& checkCommand, pid_t program, int& status)
{
    // Generous: on a loaded machine every check is a process of its own that waits its turn.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    status = stillRunning;

    while (std::chrono::steady_clock::now() < deadline)
    {
        // xprop answers "not found" for a property that is not there yet.
        const auto output = run (checkCommand + " 2>/dev/null");

        if (! output.empty() && output.find ("not found") == std::string::npos)
            return true;

        int waitStatus = 0;

        if (waitpid (program, &waitStatus, WNOHANG) == program)
        {
            status = WIFEXITED (waitStatus) ? WEXITSTATUS (waitStatus) : 128 + WTERMSIG (waitStatus);
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    return false;
}

std::string PrivateDesktop::run (const std::string& command)
{
    std::string output;

    if (auto* pipe = popen (command.c_str(), "r"))
    {
        std::array<char, 4096> buffer;

        while (auto count = fread (buffer.data(), 1, buffer.size(), pipe))
            output.append (buffer.data(), count);

        pclose (pipe);
    }

    return output;
}

bool PrivateDesktop::activate (const std::string& window)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    while (std::chrono::steady_clock::now() < deadline)
    {
        run ("xdotool windowactivate " + window + " 2>/dev/null");

        for (int i = 0; i < 10; ++i)
        {
            std::istringstream active (run ("xdotool getactivewindow 2>/dev/null"));
            std::string id;

            if (active >> id && id == window)
                return true;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    return false;
}

std::vector<std::string> PrivateDesktop::windowsTitled (const std::string& title)
{
    std::istringstream ids (run ("xdotool search --onlyvisible --name '^" + title + "$'"));
    std::vector<std::string> windows;

    for (std::string id; ids >> id;)
        windows.push_back (id);

    return windows;
}

std::pair<int, int> PrivateDesktop::positionOnTheServer (const std::string& window) const
{
    // Asked on the desktop's own connection: a poll that starts no program at each step keeps
    // up with a window manager under load.
    ::Window child = 0;
    int x = -1, y = -1;

    if (connection == nullptr
        || ! XTranslateCoordinates (connection, std::stoul (window), DefaultRootWindow (connection), 0, 0, &x, &y, &child))
        return { -1, -1 };

    return { x, y };
}

bool PrivateDesktop::hasProgram (const std::string& name)
{
    return std::system (("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

bool PrivateDesktop::hasEmbeddedWindow (int pid)
{
    std::istringstream ids (run ("xdotool search --pid " + std::to_string (pid) + " 2>/dev/null"));

    for (std::string id; ids >> id;)
    {
        const auto info = run ("xwininfo -children -id " + id + " 2>/dev/null");
        const auto parent = info.find ("Parent window id:");

        if (parent != std::string::npos && info.find ("(the root window)", parent) > info.find ('\n', parent))
            return true;
    }

    return false;
}
