/*
 * Checks platform::ForegroundProcess against a private X display. TestWindows opens top-level
 * windows over its own xcb connection, each tagged with a process id the test chooses.
 * PrivateDesktop makes one of them active, and becomes polls isThisProcessInFront until it gives
 * the expected answer. The first test moves the active window from this process to the parent
 * process, then to an unmapped window and then to a killed one. The second takes DISPLAY away, or
 * points it at a display that does not answer, and restores the variable afterwards.
 */
#include "platform/ForegroundProcess.h"
#include "support/Polling.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

/*  The frontmost-process test on a private X display with openbox: the active window decides, by
    the process id its owner put on it.
*/
namespace
{

using namespace std::chrono_literals;

/** Top-level windows of this test, each claiming to belong to a process id of its choice. */
class TestWindows
{
public:
    // A null display name makes xcb use the DISPLAY variable, so TestWindows has to be created
    // inside the private desktop; a failed connect still yields a connection object, which
    // isConnected reports on and the destructor releases.
    TestWindows() : connection (xcb_connect (nullptr, nullptr)) {}
    ~TestWindows() { xcb_disconnect (connection); }

    bool isConnected() const { return xcb_connection_has_error (connection) == 0; }

    std::string open (std::uint32_t ownerPid, const std::string& title)
    {
        // Each window is a 200x100 child of the first screen's root, placed at 10,10, with no
        // border, the root visual and no attributes.
        const auto* screen = xcb_setup_roots_iterator (xcb_get_setup (connection)).data;
        const auto window = xcb_generate_id (connection);
        xcb_create_window (connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                           XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // The pid goes in as a single 32-bit CARDINAL, so the window can claim any process, not
        // only the one that created it.
        xcb_change_property (connection, XCB_PROP_MODE_REPLACE, window, atom ("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &ownerPid);
        xcb_change_property (connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                             static_cast<std::uint32_t> (title.size()), title.data());
        // The flush sends the requests before activate runs in another process; the window id is
        // returned in decimal, the form the xdotool commands below take.
        xcb_map_window (connection, window);
        xcb_flush (connection);
        return std::to_string (window);
    }

private:
    // With only_if_exists at 0 the atom is created when it is missing; a failed reply gives
    // XCB_NONE, and the reply is released with free as xcb requires.
    xcb_atom_t atom (const char* name)
    {
        const auto cookie = xcb_intern_atom (connection, 0, static_cast<std::uint16_t> (std::strlen (name)), name);
        auto* reply = xcb_intern_atom_reply (connection, cookie, nullptr);
        const auto result = reply != nullptr ? reply->atom : xcb_atom_t (XCB_NONE);
        std::free (reply);
        return result;
    }

    xcb_connection_t* connection;
};

bool becomes (platform::ForegroundProcess& foreground, bool expected)
{
    // Generous: the window manager takes its turn on a loaded machine.
    return support::pollUntil ([&] { return foreground.isThisProcessInFront() == expected; });
}

TEST (ForegroundProcessTest, ThisProcessIsInFrontWhileItsWindowIsTheActiveOne)
{
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");

    TestWindows windows;
    ASSERT_TRUE (windows.isConnected());
    auto foreground = platform::makeForegroundProcess();
    // Checked before any test window exists, on the freshly made desktop.
    EXPECT_FALSE (foreground->isThisProcessInFront()) << "no window is active yet";

    const auto own = windows.open (static_cast<std::uint32_t> (::getpid()), "own window");
    // getppid gives a live process id other than this one, so this window counts as another
    // process's.
    const auto other = windows.open (static_cast<std::uint32_t> (::getppid()), "another process's window");

    ASSERT_TRUE (PrivateDesktop::activate (own));
    EXPECT_TRUE (becomes (*foreground, true));

    ASSERT_TRUE (PrivateDesktop::activate (other));
    EXPECT_TRUE (becomes (*foreground, false));

    // The active window is hidden: openbox goes on naming it active, but it is not in front.
    ASSERT_TRUE (PrivateDesktop::activate (own));
    ASSERT_TRUE (becomes (*foreground, true));
    PrivateDesktop::run ("xdotool windowunmap --sync " + own);
    EXPECT_TRUE (becomes (*foreground, false));

    // The active window goes away altogether.
    PrivateDesktop::run ("xdotool windowmap --sync " + own);
    ASSERT_TRUE (PrivateDesktop::activate (own));
    ASSERT_TRUE (becomes (*foreground, true));
    PrivateDesktop::run ("xdotool windowkill " + own);
    EXPECT_TRUE (becomes (*foreground, false));
}

TEST (ForegroundProcessTest, WithoutADisplayNoProcessIsInFront)
{
    const char* display = std::getenv ("DISPLAY");
    // The value is copied, because the setenv and unsetenv calls below may invalidate the pointer
    // getenv returned.
    const std::string previous = display != nullptr ? display : "";
    ::unsetenv ("DISPLAY");

    EXPECT_FALSE (platform::makeForegroundProcess()->isThisProcessInFront());

    ::setenv ("DISPLAY", ":9999", 1);
    EXPECT_FALSE (platform::makeForegroundProcess()->isThisProcessInFront()) << "a display that does not answer";

    // EXPECT failures do not return early, so this restore always runs and later tests see DISPLAY
    // as it was, absent included.
    if (display != nullptr)
        ::setenv ("DISPLAY", previous.c_str(), 1);
    else
        ::unsetenv ("DISPLAY");
}

} // namespace
