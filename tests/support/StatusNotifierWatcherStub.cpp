/*
 * Acts as the StatusNotifierWatcher on a D-Bus bus through GIO, either the session bus or a given
 * address. Bus connects, exports the watcher object into a private main context, runs that
 * context's loop on its own thread, and then claims the well-known name. Item registrations arrive
 * on that thread and are passed through record into a mutex-guarded list, which
 * waitForRegistrations waits on. The query methods call a registered item synchronously from the
 * caller's thread over the same connection; most of them return empty values on failure, while
 * clickMenuEntry returns the error text.
 */
#include "StatusNotifierWatcherStub.h"

#include <gio/gio.h>

#include <thread>

namespace support
{

namespace
{
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
// Every synchronous call waits at most this many milliseconds.
constexpr int callTimeoutMs = 10000;

// Only the first and only interface of this XML is registered, in start.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

/** Where an item lives: a service that is a path names an object of the sender. */
std::pair<std::string, std::string> itemAddress (const StatusNotifierWatcherStub::Registration& item)
{
    // For example, service "/obj" from sender ":1.5" gives (":1.5", "/obj"), while service
    // "org.a.B" gives ("org.a.B", "/StatusNotifierItem"). An empty service takes the second form
    // with an empty destination.
    if (! item.service.empty() && item.service.front() == '/')
        return { item.sender, item.service };

    return { item.service, "/StatusNotifierItem" };
}
} // namespace

struct StatusNotifierWatcherStub::Bus
{
    explicit Bus (StatusNotifierWatcherStub& stubOwner) : owner (stubOwner) {}

    ~Bus()
    {
        if (thread.joinable())
        {
            // Quitting through an idle source attached to the stub's context makes
            // g_main_loop_quit run on the loop thread itself. Only then is the thread joined,
            // before the connection and object are torn down.
            GSource* stop = g_idle_source_new();
            g_source_set_callback (stop, [] (gpointer loopToQuit) {
                g_main_loop_quit (static_cast<GMainLoop*> (loopToQuit));
                return G_SOURCE_REMOVE;
            }, loop, nullptr);
            g_source_attach (stop, context);
            g_source_unref (stop);
            thread.join();
        }

        if (connection != nullptr)
        {
            if (registrationId != 0)
                g_dbus_connection_unregister_object (connection, registrationId);

            // Closing gives up the watcher's name at once, as a panel that quits does.
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        if (nodeInfo != nullptr)
            g_dbus_node_info_unref (nodeInfo);

        g_main_loop_unref (loop);
        g_main_context_unref (context);
    }

    std::string start (const std::string& busAddress)
    {
        GError* error = nullptr;
        // An empty address means the session bus's address is looked up.
        gchar* address = busAddress.empty() ? g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error)
                                            : g_strdup (busAddress.c_str());
        if (address != nullptr)
            connection = g_dbus_connection_new_for_address_sync (
                address,
                (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free (address);

        if (connection == nullptr)
        {
            // "no bus" covers the case where neither step set an error.
            std::string text = error != nullptr ? error->message : "no bus";
            g_clear_error (&error);
            return text;
        }

        // Calls to the watcher are answered on the stub's thread, in its context.
        nodeInfo = g_dbus_node_info_new_for_xml (introspection, nullptr);
        // set_property is null, so the watcher's properties can only be read.
        static const GDBusInterfaceVTable vtable { &Bus::handleMethodCall, &Bus::getProperty, nullptr, {} };
        // Registration picks up the thread-default context at call time, so the push and pop must
        // surround it.
        g_main_context_push_thread_default (context);
        registrationId = g_dbus_connection_register_object (connection, watcherPath, nodeInfo->interfaces[0], &vtable,
                                                            this, nullptr, nullptr);
        g_main_context_pop_thread_default (context);

        // The loop starts before the name is requested, so calls that arrive once the name is
        // owned are answered.
        thread = std::thread ([this] {
            g_main_context_push_thread_default (context);
            g_main_loop_run (loop);
            g_main_context_pop_thread_default (context);
        });

        // DBUS_NAME_FLAG_DO_NOT_QUEUE; reply 1 is DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER.
        GVariant* reply = g_dbus_connection_call_sync (connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "RequestName",
                                                       g_variant_new ("(su)", watcherName, 4u), G_VARIANT_TYPE ("(u)"),
                                                       G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
        if (reply == nullptr)
        {
            std::string text = error->message;
            g_clear_error (&error);
            return text;
        }

        guint32 result = 0;
        g_variant_get (reply, "(u)", &result);
        g_variant_unref (reply);
        // start returns an empty string on success and a description otherwise.
        return result == 1 ? "" : "another watcher owns the name";
    }

    static void handleMethodCall (GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        // Only item registrations are recorded, together with the caller's unique name. Every
        // method, including RegisterStatusNotifierHost, gets an empty reply. This runs on the bus
        // thread, which is why record locks.
        if (g_strcmp0 (method, "RegisterStatusNotifierItem") == 0)
        {
            const gchar* service = nullptr;
            // "&s" borrows the text from parameters; the Registration copies it before the call
            // returns.
            g_variant_get (parameters, "(&s)", &service);
            static_cast<Bus*> (self)->owner.record ({ service, sender });
        }

        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer)
    {
        // The stub always claims a host is registered and reports version 0. Every other property,
        // RegisteredStatusNotifierItems included, reads as an empty string array even after items
        // have registered.
        if (g_strcmp0 (name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean (TRUE);
        if (g_strcmp0 (name, "ProtocolVersion") == 0)
            return g_variant_new_int32 (0);

        return g_variant_new_strv (nullptr, 0);
    }

    /** A method's reply, or nothing with the error's text in errorText. */
    GVariant* call (const std::string& destination, const std::string& path, const char* interface, const char* method,
                    GVariant* parameters, std::string* errorText = nullptr)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync (connection, destination.c_str(), path.c_str(), interface, method,
                                                       parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, callTimeoutMs,
                                                       nullptr, &error);
        // The caller owns a non-null reply. errorText is left untouched on success or when no
        // pointer is given.
        if (error != nullptr && errorText != nullptr)
            *errorText = error->message;

        g_clear_error (&error);
        return reply;
    }

    /** An item's property, or nothing. */
    GVariant* itemProperty (const Registration& item, const char* name)
    {
        const auto [destination, path] = itemAddress (item);
        GVariant* reply = call (destination, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new ("(ss)", itemInterface, name));
        if (reply == nullptr)
            return nullptr;

        GVariant* value = nullptr;
        // Properties.Get answers (v); the inner value is unwrapped and the caller owns it.
        g_variant_get (reply, "(v)", &value);
        g_variant_unref (reply);
        return value;
    }

    std::string menuPath (const Registration& item)
    {
        GVariant* value = itemProperty (item, "Menu");
        if (value == nullptr)
            return {};

        // The Menu property is an object path, which g_variant_get_string also reads.
        std::string path = g_variant_get_string (value, nullptr);
        g_variant_unref (value);
        return path;
    }

    StatusNotifierWatcherStub& owner;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new (context, FALSE);
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* nodeInfo = nullptr;
    guint registrationId = 0;
    std::thread thread;
};

StatusNotifierWatcherStub::StatusNotifierWatcherStub (std::string busAddress)
    : bus (std::make_unique<Bus> (*this))
{
    // The constructor does not throw on bus failure; the text is kept for the failure accessor.
    startFailure = bus->start (busAddress);
}

StatusNotifierWatcherStub::~StatusNotifierWatcherStub()
{
    // The bus thread records registrations until it is joined: it goes before what it writes to.
    bus.reset();
}

void StatusNotifierWatcherStub::record (Registration registration)
{
    const std::lock_guard lock (mutex);
    registrations.push_back (std::move (registration));
    // Runs on the bus thread; waking all waiters lets each one recheck its own count.
    registered.notify_all();
}

std::vector<StatusNotifierWatcherStub::Registration> StatusNotifierWatcherStub::waitForRegistrations (
    std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock (mutex);
    // Returns a copy of everything recorded so far, which may be fewer than count after a
    // time-out; a count of 0 returns at once.
    registered.wait_for (lock, timeout, [&] { return registrations.size() >= count; });
    return registrations;
}

std::string StatusNotifierWatcherStub::stringProperty (const Registration& item, const std::string& name)
{
    GVariant* value = bus->itemProperty (item, name.c_str());
    if (value == nullptr)
        return {};

    // Any other value type yields empty text.
    std::string text = g_variant_is_of_type (value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type (value, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string (value, nullptr)
                           : "";
    g_variant_unref (value);
    return text;
}

std::vector<StatusNotifierWatcherStub::Pixmap> StatusNotifierWatcherStub::iconPixmaps (const Registration& item)
{
    std::vector<Pixmap> pixmaps;
    GVariant* value = bus->itemProperty (item, "IconPixmap");
    if (value == nullptr)
        return pixmaps;

    GVariantIter iter;
    g_variant_iter_init (&iter, value);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;

    // Each element is (width, height, bytes). Keeping the bytes as a variant lets them be read as
    // one fixed array with an element size of 1.
    while (g_variant_iter_next (&iter, "(ii@ay)", &width, &height, &bytes))
    {
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*> (g_variant_get_fixed_array (bytes, &size, 1));
        pixmaps.push_back ({ width, height, std::vector<std::uint8_t> (data, data + size) });
        g_variant_unref (bytes);
    }

    g_variant_unref (value);
    return pixmaps;
}

std::string StatusNotifierWatcherStub::toolTipTitle (const Registration& item)
{
    GVariant* value = bus->itemProperty (item, "ToolTip");
    // A ToolTip of any other type yields empty text; otherwise child 2 of the tuple is the title.
    if (value == nullptr || ! g_variant_is_of_type (value, G_VARIANT_TYPE ("(sa(iiay)ss)")))
        return {};

    const gchar* title = nullptr;
    g_variant_get_child (value, 2, "&s", &title);
    std::string text = title;
    g_variant_unref (value);
    return text;
}

std::vector<StatusNotifierWatcherStub::MenuEntry> StatusNotifierWatcherStub::menuEntries (const Registration& item)
{
    std::vector<MenuEntry> entries;
    const auto [destination, path] = itemAddress (item);
    const auto menu = bus->menuPath (item);
    if (menu.empty())
        return entries;

    // Parent 0 with depth -1 and no property names asks for the whole tree, but only the root's
    // direct children are read below.
    GVariant* reply = bus->call (destination, menu, menuInterface, "GetLayout",
                                 g_variant_new ("(ii@as)", 0, -1, g_variant_new_strv (nullptr, 0)));
    if (reply == nullptr)
        return entries;

    GVariant* children = nullptr;
    guint32 revision = 0;
    // The root's id and properties are skipped by passing null.
    g_variant_get (reply, "(u(ia{sv}@av))", &revision, nullptr, nullptr, &children);

    GVariantIter iter;
    g_variant_iter_init (&iter, children);
    GVariant* child = nullptr;

    while (g_variant_iter_next (&iter, "v", &child))
    {
        gint32 id = 0;
        GVariant* properties = nullptr;
        g_variant_get (child, "(i@a{sv}av)", &id, &properties, nullptr);
        const gchar* label = "";
        // An entry with no label keeps "".
        g_variant_lookup (properties, "label", "&s", &label);
        entries.push_back ({ id, label });
        g_variant_unref (properties);
        g_variant_unref (child);
    }

    g_variant_unref (children);
    g_variant_unref (reply);
    return entries;
}

std::string StatusNotifierWatcherStub::menuShortcut (const Registration& item, int id)
{
    const auto [destination, path] = itemAddress (item);
    GVariant* reply = bus->call (destination, bus->menuPath (item), menuInterface, "GetProperty",
                                 g_variant_new ("(is)", id, "shortcut"));
    if (reply == nullptr)
        return {};

    GVariant* value = nullptr;
    g_variant_get (reply, "(v)", &value);
    std::string text;
    GVariantIter presses;
    g_variant_iter_init (&presses, value);
    GVariant* press = nullptr;

    // Keys are joined with "+" across all presses. For example, [["Control","Q"]] gives
    // "Control+Q", and [["Control","K"],["S"]] gives "Control+K+S".
    while (g_variant_iter_next (&presses, "@as", &press))
    {
        GVariantIter keys;
        g_variant_iter_init (&keys, press);
        const gchar* key = nullptr;

        while (g_variant_iter_next (&keys, "&s", &key))
            text += (text.empty() ? "" : "+") + std::string (key);

        g_variant_unref (press);
    }

    g_variant_unref (value);
    g_variant_unref (reply);
    return text;
}

std::string StatusNotifierWatcherStub::clickMenuEntry (const Registration& item, int id)
{
    const auto [destination, path] = itemAddress (item);
    std::string errorText;
    // The Event arguments are the entry id, "clicked", an int32 0 as data, and timestamp 0. An
    // empty result means success.
    GVariant* reply = bus->call (destination, bus->menuPath (item), menuInterface, "Event",
                                 g_variant_new ("(isvu)", id, "clicked", g_variant_new_int32 (0), 0u), &errorText);
    if (reply == nullptr)
        return errorText.empty() ? "failed" : errorText;

    g_variant_unref (reply);
    return {};
}

} // namespace support
