#include "platform/ForegroundProcess.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace platform
{

namespace
{

struct ConnectionCloser
{
    void operator() (xcb_connection_t* connection) const { xcb_disconnect (connection); }
};

struct ReplyFreer
{
    void operator() (void* reply) const { std::free (reply); }
};

using ConnectionHandle = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using ReplyHandle = std::unique_ptr<Reply, ReplyFreer>;

/** The active window's owner through XCB rather than Xlib: a window that closes between the two
    property reads makes the second one fail, and XCB hands that failure back as a reply, where
    Xlib would pass it to the process-wide error handler, whose default ends the process. */
class X11ForegroundProcess final : public ForegroundProcess
{
public:
    bool isThisProcessInFront() override
    {
        if (! isConnected())
            return false;

        const auto activeWindow = readCardinal (screenRoot, activeWindowAtom, XCB_ATOM_WINDOW);

        if (! activeWindow.has_value() || *activeWindow == XCB_NONE || ! isViewable (*activeWindow))
            return false;

        const auto windowPid = readCardinal (*activeWindow, windowPidAtom, XCB_ATOM_CARDINAL);
        return windowPid.has_value() && *windowPid == static_cast<std::uint32_t> (::getpid());
    }

private:
    /** Connects on the first call only: without a display every later call is a plain false. */
    bool isConnected()
    {
        if (! triedToConnect)
        {
            triedToConnect = true;
            connect();
        }

        return connection != nullptr && xcb_connection_has_error (connection.get()) == 0;
    }

    void connect()
    {
        const char* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == '\0')
            return;

        int screenNumber = 0;
        ConnectionHandle opened (xcb_connect (display, &screenNumber));

        if (xcb_connection_has_error (opened.get()) != 0)
            return;

        auto screens = xcb_setup_roots_iterator (xcb_get_setup (opened.get()));

        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next (&screens);

        if (screens.rem == 0)
            return;

        screenRoot = screens.data->root;
        activeWindowAtom = internAtom (opened.get(), "_NET_ACTIVE_WINDOW");
        windowPidAtom = internAtom (opened.get(), "_NET_WM_PID");

        if (activeWindowAtom != XCB_NONE && windowPidAtom != XCB_NONE)
            connection = std::move (opened);
    }

    static xcb_atom_t internAtom (xcb_connection_t* c, std::string_view name)
    {
        const auto cookie = xcb_intern_atom (c, 0, static_cast<std::uint16_t> (name.size()), name.data());
        const ReplyHandle<xcb_intern_atom_reply_t> reply (xcb_intern_atom_reply (c, cookie, nullptr));
        return reply != nullptr ? reply->atom : xcb_atom_t (XCB_NONE);
    }

    /** Some window managers (openbox among them) keep naming a window active after it was
        hidden; a window nobody can see is not in front. */
    bool isViewable (xcb_window_t window)
    {
        const auto cookie = xcb_get_window_attributes (connection.get(), window);
        xcb_generic_error_t* error = nullptr;
        const ReplyHandle<xcb_get_window_attributes_reply_t> reply (xcb_get_window_attributes_reply (connection.get(), cookie, &error));
        const ReplyHandle<xcb_generic_error_t> ownedError (error);
        return reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    /** The first 32-bit value of a window's property of that type; nothing when the window is
        gone or the property is missing or of another form. */
    std::optional<std::uint32_t> readCardinal (xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        xcb_generic_error_t* error = nullptr;
        const auto cookie = xcb_get_property (connection.get(), 0, window, property, type, 0, 1);
        const ReplyHandle<xcb_get_property_reply_t> reply (xcb_get_property_reply (connection.get(), cookie, &error));
        const ReplyHandle<xcb_generic_error_t> ownedError (error);

        if (reply == nullptr || reply->type != type || reply->format != 32 || xcb_get_property_value_length (reply.get()) < 4)
            return std::nullopt;

        std::uint32_t value = 0;
        std::memcpy (&value, xcb_get_property_value (reply.get()), sizeof (value));
        return value;
    }

    bool triedToConnect = false;
    ConnectionHandle connection;
    xcb_window_t screenRoot = XCB_NONE;
    xcb_atom_t activeWindowAtom = XCB_NONE;
    xcb_atom_t windowPidAtom = XCB_NONE;
};

} // namespace

std::unique_ptr<ForegroundProcess> makeForegroundProcess()
{
    return std::make_unique<X11ForegroundProcess>();
}

} // namespace platform
