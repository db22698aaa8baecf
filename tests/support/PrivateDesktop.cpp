#include "PrivateDesktop.h"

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

    for (int i = 0; i < 100; ++i)
    {
        if (waitpid (pid, nullptr, WNOHANG) == pid)
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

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
        // Windows made before the window manager has named its protocols would lack them (JUCE
        // only looks up WM_DELETE_WINDOW and WM_TAKE_FOCUS), so wait for those too.
        if (! startProgram ({ "openbox", "--sm-disable" }) || ! waitFor ("xprop -root _NET_SUPPORTING_WM_CHECK")
            || ! waitFor ("xlsatoms -name WM_TAKE_FOCUS") || ! waitFor ("xlsatoms -name WM_DELETE_WINDOW"))
        {
            startFailure = "openbox did not start";
            return;
        }
    }

    if (tray == SystemTray::yes)
    {
        if (! hasProgram (trayHostProgram))
        {
            startFailure = std::string (trayHostProgram) + " is not installed";
            return;
        }

        if (! startProgram ({ trayHostProgram, "-c", DERIDO_SOURCE_DIR "/tests/support/tint2rc" })
            || ! waitFor (std::string ("xdotool search --class ") + trayHostProgram))
            startFailure = std::string (trayHostProgram) + " did not start";
    }
}

PrivateDesktop::~PrivateDesktop()
{
    for (auto it = processes.rbegin(); it != processes.rend(); ++it)
        stop (*it);

    if (hadDisplay)
        setenv ("DISPLAY", previousDisplay.c_str(), 1);
    else
        unsetenv ("DISPLAY");
}

bool PrivateDesktop::startServer()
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

    processes.push_back (pid);

    std::string number;
    pollfd reader { ends[0], POLLIN, 0 };

    while (poll (&reader, 1, 10000) > 0)
    {
        char c = 0;

        if (read (ends[0], &c, 1) != 1 || c == '\n')
            break;

        number += c;
    }

    close (ends[0]);

    if (number.empty())
    {
        startFailure = "Xvfb did not report its display";
        return false;
    }

    displayName = ":" + number;
    setenv ("DISPLAY", displayName.c_str(), 1);
    return true;
}

bool PrivateDesktop::startProgram (const std::vector<std::string>& arguments)
{
    const auto pid = spawn (arguments);

    if (pid < 0)
        return false;

    processes.push_back (pid);
    return true;
}

bool PrivateDesktop::waitFor (const std::string& checkCommand)
{
    for (int i = 0; i < 400; ++i)
    {
        // xprop answers "not found" for a property that is not there yet.
        const auto output = run (checkCommand + " 2>/dev/null");

        if (! output.empty() && output.find ("not found") == std::string::npos)
            return true;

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

std::vector<std::string> PrivateDesktop::windowsTitled (const std::string& title)
{
    std::istringstream ids (run ("xdotool search --onlyvisible --name '^" + title + "$'"));
    std::vector<std::string> windows;

    for (std::string id; ids >> id;)
        windows.push_back (id);

    return windows;
}

bool PrivateDesktop::hasProgram (const std::string& name)
{
    return std::system (("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}
