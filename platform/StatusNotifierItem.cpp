/*
 * Publishes the host as a StatusNotifierItem on D-Bus and carries what the bus reports back to the
 * message thread. The constructor splits the menu in two: MessageSide keeps the actions and
 * callbacks behind a shared_ptr, and BusSide gets the same entries without actions plus a weak_ptr
 * to it. BusSide runs a GLib loop on its own thread. That thread connects, exports the item object
 * and the menu, and takes a name, then watches for the watcher and registers with each one that
 * appears. Every result reaches the message thread through MessageManager::callAsync, where the
 * weak_ptr decides whether anyone is still there to receive it.
 */
#include "platform/StatusNotifierItem.h"

#include "platform/DbusMenu.h"
#include "platform/GlibHandles.h"
#include "platform/ThreadName.h"

#include <juce_events/juce_events.h>

#include <thread>
#include <unistd.h>

namespace platform
{

namespace
{
// Object path under which the item interface is exported and which the watcher reads from the
// caller.
constexpr const char* itemPath = "/StatusNotifierItem";
// Used both as the watcher's bus name and as the interface name of the RegisterStatusNotifierItem
// call.
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
// A watcher that stays silent this long makes the call fail, and the item then reports hidden.
constexpr int registrationTimeoutMs = 10000;

// The item object is registered with the first and only interface of this node, and getProperty
// and handleMethodCall answer for it.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// unknown is only the starting value of BusSide::reported, so the first report of either kind
// always goes out.
enum class Visibility { unknown, shown, hidden };
} // namespace

std::vector<std::uint8_t> StatusNotifierItem::toPixmapBytes (const juce::Image& image)
{
    std::vector<std::uint8_t> bytes;
    // Four bytes per pixel, for example 22 × 22 × 4 = 1936 bytes. A null image has zero size and
    // yields no bytes, which pixmapVariant turns into an empty pixmap list.
    bytes.reserve ((std::size_t) (image.getWidth() * image.getHeight() * 4));

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto colour = image.getPixelAt (x, y);
            // Pixels go top row first, left to right, each as alpha, red, green, blue.
            bytes.insert (bytes.end(), { colour.getAlpha(), colour.getRed(), colour.getGreen(), colour.getBlue() });
        }
    }

    return bytes;
}

// Touched only on the message thread. The bus side holds just a weak_ptr, so posted work finds it
// gone once the owner resets it.
struct StatusNotifierItem::MessageSide
{
    std::vector<MenuItem> menu;
    Callbacks callbacks;
};

/** Everything that touches GLib. It lives on the bus thread from the moment the thread starts:
    the constructor and destructor (on the message thread) only start, stop and join it.
*/
struct StatusNotifierItem::BusSide
{
    // The initialisers read earlier members (pixmap from appearance.icon, loop from context), so
    // those depend on the declaration order below.
    BusSide (Appearance itemAppearance, std::vector<MenuItem> menuEntries, std::string address,
             std::weak_ptr<MessageSide> side)
        : appearance (std::move (itemAppearance)),
          pixmap (toPixmapBytes (appearance.icon)),
          entries (std::move (menuEntries)),
          busAddress (std::move (address)),
          messageSide (std::move (side)),
          context (g_main_context_new()),
          loop (g_main_loop_new (context.get(), FALSE)),
          nodeInfo (g_dbus_node_info_new_for_xml (introspection, nullptr)),
          serviceName ("org.kde.StatusNotifierItem-" + std::to_string (getpid()) + "-1")
    {
        // The actions stay on the message side; the bus side keeps only what it shows.
        for (auto& entry : entries)
            entry.action = nullptr;

        // Started last, once every member the thread uses has been built.
        thread = std::thread ([this] { platform::setCurrentThreadName ("Status item bus"); run(); });
    }

    ~BusSide()
    {
        // Quitting through an idle source on the loop's own context takes effect even when the
        // destructor comes before the thread has reached g_main_loop_run, and a quit called
        // directly before that could be lost.
        GSource* stop = g_idle_source_new();
        g_source_set_callback (stop, [] (gpointer self) {
            g_main_loop_quit (static_cast<BusSide*> (self)->loop.get());
            return G_SOURCE_REMOVE;
        }, this, nullptr);
        g_source_attach (stop, context.get());
        // The attached context holds its own reference to the source.
        g_source_unref (stop);

        // After the join, run has withdrawn everything and the thread touches nothing more.
        thread.join();
    }

    void run()
    {
        // Made the thread default first, so that the name ownership, the name watch and the
        // asynchronous call deliver their callbacks on this context, inside this loop.
        g_main_context_push_thread_default (context.get());

        if (connect())
            publish();
        else
            report (Visibility::hidden);

        // Runs even when connecting failed, so that the destructor's quit always has a loop to
        // stop.
        g_main_loop_run (loop.get());

        // Cleanup happens on the bus thread, after the loop has stopped.
        withdraw();
        g_main_context_pop_thread_default (context.get());
    }

    /** A connection of our own rather than GLib's shared one: ours is not set to end the process
        when the bus goes, and it can reach the bus the owner names. */
    bool connect()
    {
        OwnedError error;
        // On failure the address is null, and connect reports false, which run turns into hidden.
        const GStringHandle address (busAddress.empty() ? g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &error.error)
                                                        : g_strdup (busAddress.c_str()));
        if (address == nullptr)
            return false;

        // MESSAGE_BUS_CONNECTION makes the connection register with the bus and get a unique name,
        // which nameLost falls back on.
        connection.reset (g_dbus_connection_new_for_address_sync (address.get(),
                                                                   (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                                                           | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                   nullptr, nullptr, &error.error));
        return connection != nullptr;
    }

    void publish()
    {
        static const GDBusInterfaceVTable vtable { &BusSide::handleMethodCall, &BusSide::getProperty, nullptr, {} };
        // Returns 0 on failure. The vtable has no property setter, as every property is read-only.
        itemRegistration = g_dbus_connection_register_object (connection.get(), itemPath, nodeInfo->interfaces[0],
                                                              &vtable, this, nullptr, nullptr);

        // Menu clicks arrive here as indexes into entries and are passed on to the message side.
        menu = std::make_unique<DbusMenu> (connection.get(), entries, [this] (std::size_t index) { postMenuAction (index); });

        // Without both objects no name is taken and no watch starts, so the item stays hidden
        // until it is destroyed.
        if (itemRegistration == 0 || ! menu->isExported())
        {
            report (Visibility::hidden);
            return;
        }

        // DO_NOT_QUEUE makes a taken name call nameLost at once instead of waiting in line.
        nameOwnership = g_bus_own_name_on_connection (connection.get(), serviceName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                                      &BusSide::nameAcquired, &BusSide::nameLost, this, nullptr);
    }

    // Undoes publish in reverse order, the connection last.
    void withdraw()
    {
        if (registration != nullptr)
            g_cancellable_cancel (registration.get());

        if (watch != 0)
            g_bus_unwatch_name (watch);

        if (nameOwnership != 0)
            g_bus_unown_name (nameOwnership);

        menu.reset();

        if (itemRegistration != 0)
            g_dbus_connection_unregister_object (connection.get(), itemRegistration);

        if (connection != nullptr)
            g_dbus_connection_close_sync (connection.get(), nullptr, nullptr);

        // Lets a cancelled registration call finish here, where it finds itself cancelled.
        while (g_main_context_iteration (context.get(), FALSE))
        {
        }

        connection.reset();
    }

    /** Watching starts once the name is settled, so that every registration names the same
        service. Without the well-known name (another item of this process has it), the
        connection's own unique name serves. */
    void startWatching (const char* name)
    {
        // Only the first settled name counts; a later acquired or lost name starts no second
        // watch.
        if (watch != 0)
            return;

        // For example, when another item has "org.kde.StatusNotifierItem-4242-1", this is the
        // connection's unique name, such as ":1.42".
        registeredService = name;
        // GLib calls watcherAppeared or watcherVanished once at the start, so a bus without a
        // watcher reports hidden right away.
        watch = g_bus_watch_name_on_connection (connection.get(), watcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &BusSide::watcherAppeared, &BusSide::watcherVanished, this, nullptr);
    }

    static void nameAcquired (GDBusConnection*, const gchar* name, gpointer self)
    {
        static_cast<BusSide*> (self)->startWatching (name);
    }

    static void nameLost (GDBusConnection* connection, const gchar*, gpointer self)
    {
        // Also called when the connection closes; then there is nothing left to watch with.
        if (connection != nullptr && ! g_dbus_connection_is_closed (connection))
            static_cast<BusSide*> (self)->startWatching (g_dbus_connection_get_unique_name (connection));
        else
            static_cast<BusSide*> (self)->report (Visibility::hidden);
    }

    static void watcherAppeared (GDBusConnection*, const gchar*, const gchar*, gpointer self)
    {
        static_cast<BusSide*> (self)->registerWithWatcher();
    }

    static void watcherVanished (GDBusConnection*, const gchar*, gpointer self)
    {
        auto& side = *static_cast<BusSide*> (self);
        side.cancelRegistration();
        side.report (Visibility::hidden);
    }

    void cancelRegistration()
    {
        if (registration != nullptr)
            g_cancellable_cancel (registration.get());

        // Dropping the handle without cancelling would leave the call live for
        // registrationAnswered.
        registration.reset();
    }

    void registerWithWatcher()
    {
        // A watcher that came back while an older call to it was still out gets a fresh call.
        cancelRegistration();
        registration.reset (g_cancellable_new());

        g_dbus_connection_call (connection.get(), watcherName, watcherPath, watcherName, "RegisterStatusNotifierItem",
                                g_variant_new ("(s)", registeredService.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                registrationTimeoutMs, registration.get(), &BusSide::registrationAnswered, this);
    }

    static void registrationAnswered (GObject* source, GAsyncResult* result, gpointer self)
    {
        OwnedError error;
        const GVariantHandle reply (g_dbus_connection_call_finish (G_DBUS_CONNECTION (source), result, &error.error));

        // A cancelled call belongs to a watcher that has gone, or to an item that is ending.
        if (g_error_matches (error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;

        // A null reply (refusal, error or time-out) means hidden.
        static_cast<BusSide*> (self)->report (reply != nullptr ? Visibility::shown : Visibility::hidden);
    }

    void report (Visibility visibility)
    {
        // Repeated states are dropped: a watcher that vanishes twice without reappearing yields
        // one hidden.
        if (visibility == reported)
            return;

        reported = visibility;
        // The lambda copies the weak_ptr, so it never reaches into BusSide and stays harmless
        // after BusSide is gone.
        juce::MessageManager::callAsync ([side = messageSide, visibility] {
            if (auto owner = side.lock())
            {
                const auto& callback = visibility == Visibility::shown ? owner->callbacks.shown : owner->callbacks.hidden;
                if (callback)
                    callback();
            }
        });
    }

    void postMenuAction (std::size_t index)
    {
        juce::MessageManager::callAsync ([side = messageSide, index] {
            if (auto owner = side.lock())
                if (index < owner->menu.size() && owner->menu[index].action)
                    owner->menu[index].action();
        });
    }

    GVariant* pixmapVariant() const
    {
        GVariantBuilder pixmaps;
        g_variant_builder_init (&pixmaps, G_VARIANT_TYPE ("a(iiay)"));

        // An empty pixmap leaves an empty list, which is still of the declared type a(iiay).
        if (! pixmap.empty())
            g_variant_builder_add (&pixmaps, "(ii@ay)", appearance.icon.getWidth(), appearance.icon.getHeight(),
                                   g_variant_new_fixed_array (G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1));

        return g_variant_builder_end (&pixmaps);
    }

    GVariant* property (const gchar* name) const
    {
        const auto is = [name] (const char* candidate) { return g_strcmp0 (name, candidate) == 0; };

        if (is ("Category"))   return g_variant_new_string ("ApplicationStatus");
        if (is ("Id"))         return g_variant_new_string (appearance.id.c_str());
        if (is ("Title"))      return g_variant_new_string (appearance.title.c_str());
        if (is ("Status"))     return g_variant_new_string ("Active");
        if (is ("WindowId"))   return g_variant_new_int32 (0);
        if (is ("IconPixmap")) return pixmapVariant();
        if (is ("ItemIsMenu")) return g_variant_new_boolean (TRUE);
        if (is ("Menu"))       return g_variant_new_object_path (DbusMenu::objectPath);

        if (is ("OverlayIconPixmap") || is ("AttentionIconPixmap"))
            return g_variant_new_array (G_VARIANT_TYPE ("(iiay)"), nullptr, 0);

        // Tooltip fields: no icon name, no icon pixels, the tooltip text as its title, and an
        // empty description.
        if (is ("ToolTip"))
            return g_variant_new ("(s@a(iiay)ss)", "", g_variant_new_array (G_VARIANT_TYPE ("(iiay)"), nullptr, 0),
                                  appearance.tooltip.c_str(), "");

        // The icon comes as pixels, so every name of a themed icon or movie is empty.
        return g_variant_new_string ("");
    }

    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self)
    {
        return static_cast<const BusSide*> (self)->property (name);
    }

    static void handleMethodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant*, GDBusMethodInvocation* invocation, gpointer)
    {
        // The item is a menu (ItemIsMenu): hosts open the exported menu themselves, so a click
        // or a scroll on the item asks nothing more of us.
        g_dbus_method_invocation_return_value (invocation, nullptr);
    }

    const Appearance appearance;
    // Converted once at construction, and every IconPixmap read reuses it.
    const std::vector<std::uint8_t> pixmap;
    // Not const, because the constructor clears each action after the copy.
    std::vector<MenuItem> entries;
    const std::string busAddress;
    const std::weak_ptr<MessageSide> messageSide;

    std::unique_ptr<GMainContext, GMainContextUnref> context;
    std::unique_ptr<GMainLoop, GMainLoopUnref> loop;
    std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref> nodeInfo;
    // Holds the process id, for example "org.kde.StatusNotifierItem-4242-1", so items of different
    // processes never compete for one name.
    const std::string serviceName;

    // Bus thread only, from here on.
    GObjectHandle<GDBusConnection> connection;
    std::unique_ptr<DbusMenu> menu;
    GObjectHandle<GCancellable> registration;
    // The service sent in every RegisterStatusNotifierItem call. It is set once by startWatching.
    std::string registeredService;
    // Zero in each of these ids means nothing was set up, and withdraw skips it.
    guint itemRegistration = 0;
    guint nameOwnership = 0;
    guint watch = 0;
    Visibility reported = Visibility::unknown;

    std::thread thread;
};

StatusNotifierItem::StatusNotifierItem (Appearance appearance, std::vector<MenuItem> menu, Callbacks callbacks,
                                        std::string busAddress)
{
    // A copy for the bus side, whose actions BusSide clears; the originals with their actions stay
    // in MessageSide.
    auto labels = menu;
    // Made before BusSide so the weak_ptr it receives points to a live object from the thread's
    // first moment.
    messageSide = std::make_shared<MessageSide> (MessageSide { std::move (menu), std::move (callbacks) });
    busSide = std::make_unique<BusSide> (std::move (appearance), std::move (labels), std::move (busAddress), messageSide);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // First the bus thread: after the join nothing new is posted, and what was posted finds
    // the message side gone.
    busSide.reset();
    // Any callAsync still queued now fails to lock and does nothing.
    messageSide.reset();
}

} // namespace platform
