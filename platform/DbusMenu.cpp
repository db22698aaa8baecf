/*
 * Exports a fixed, flat menu on a D-Bus connection under the dbusmenu interface: a root with id 0
 * whose children are the given items, with ids 1 to n in the order given. Impl registers one
 * object when it is built, routing method calls through handlerFor to its member handlers and
 * property reads to getProperty, and unregisters it when destroyed. Labels are escaped once, at
 * construction; layouts and property maps are rebuilt from the entries on each request. A click
 * arrives through Event or EventGroup and reaches onClicked with the item's zero-based index, only
 * after the call has been answered.
 */
#include "platform/DbusMenu.h"

#include "platform/GlibHandles.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace platform
{

namespace
{
// Parsed into nodeInfo, whose first interface is the one registered; every method named here has
// an entry in handlerFor, and every property a branch in getProperty.
constexpr const char* introspection = R"xml(
<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>)xml";

// The entries are set only in the constructor, so the layout never changes and this one revision
// is reported by every GetLayout answer.
constexpr guint32 layoutRevision = 1;
// Returned through returnUnknownId for any id outside 0 to n, and by GetProperty for a missing
// property.
constexpr const char* unknownIdError = "com.canonical.dbusmenu.Error.UnknownId";

/** dbusmenu reads '_' as the mark of a mnemonic; a literal one is doubled. */
std::string escapeMnemonics (const std::string& text)
{
    // For example "Save_As" becomes "Save__As"; text with no underscore is copied unchanged.
    std::string escaped;
    for (const auto c : text)
    {
        escaped += c;
        if (c == '_')
            escaped += '_';
    }
    return escaped;
}

/** "Ctrl+Q" as dbusmenu spells a key press: [["Control", "q"]]; empty stays empty. */
GVariant* shortcutVariant (const std::string& shortcut)
{
    // Splits at each '+': "Ctrl+Q" gives "Ctrl" at 0..4, renamed "Control", then start 5 finds no
    // '+', so end is the size 6 and "Q" is lowercased to "q"; start 7 ends the loop. Only the last
    // part is lowercased, and only "Ctrl" is renamed, so "Shift" stays as it is. properties calls
    // this only for a non-empty shortcut.
    GVariantBuilder press;
    g_variant_builder_init (&press, G_VARIANT_TYPE ("as"));

    std::string::size_type start = 0;
    while (start <= shortcut.size())
    {
        const auto end = std::min (shortcut.find ('+', start), shortcut.size());
        auto part = shortcut.substr (start, end - start);

        if (end == shortcut.size())
            std::transform (part.begin(), part.end(), part.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        else if (part == "Ctrl")
            part = "Control";

        g_variant_builder_add (&press, "s", part.c_str());
        start = end + 1;
    }

    GVariantBuilder presses;
    g_variant_builder_init (&presses, G_VARIANT_TYPE ("aas"));
    // The inner array is the single key press; the outer array holds the sequence of presses.
    g_variant_builder_add_value (&presses, g_variant_builder_end (&press));
    return g_variant_builder_end (&presses);
}

bool isWanted (GVariant* propertyNames, const char* name)
{
    // A null or empty list of names asks for every property.
    if (propertyNames == nullptr || g_variant_n_children (propertyNames) == 0)
        return true;

    // The strings belong to propertyNames; only the array is ours.
    const std::unique_ptr<const gchar*, GFreer> names (g_variant_get_strv (propertyNames, nullptr));
    return g_strv_contains (names.get(), name);
}
} // namespace

// Registered with this as user data, so it must stay at one address; DbusMenu holds it on the heap
// for that reason.
struct DbusMenu::Impl
{
    struct Entry
    {
        std::string label;
        std::string shortcut;
    };

    using MethodHandler = void (Impl::*) (GVariant* parameters, GDBusMethodInvocation* invocation);

    // Takes a reference of its own on the connection, so the caller's may be dropped.
    Impl (GDBusConnection* busConnection, const std::vector<MenuItem>& items, std::function<void (std::size_t)> clicked)
        : connection (G_DBUS_CONNECTION (g_object_ref (busConnection))),
          nodeInfo (g_dbus_node_info_new_for_xml (introspection, nullptr)),
          onClicked (std::move (clicked))
    {
        for (const auto& item : items)
            entries.push_back ({ escapeMnemonics (item.text), item.shortcut });

        // No set-property handler is given, matching the read-only properties of the
        // introspection.
        static const GDBusInterfaceVTable vtable { &Impl::handleMethodCall, &Impl::getProperty, nullptr, {} };
        // A registration id of 0 means the object was not exported; isExported reports it and the
        // destructor then unregisters nothing.
        registrationId = g_dbus_connection_register_object (connection.get(), objectPath, nodeInfo->interfaces[0], &vtable,
                                                            this, nullptr, nullptr);
    }

    ~Impl()
    {
        if (registrationId != 0)
            g_dbus_connection_unregister_object (connection.get(), registrationId);
    }

    // With three entries, ids 1 to 3 are items and 0 to 3 are known; negative ids are neither.
    bool isItem (gint32 id) const { return id >= 1 && (std::size_t) id <= entries.size(); }
    bool isKnown (gint32 id) const { return id == 0 || isItem (id); }

    // An unknown id gets an empty map. The map is returned floating, for the caller's format
    // string or ref_sink to take.
    GVariant* properties (gint32 id, GVariant* propertyNames) const
    {
        GVariantBuilder builder;
        g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{sv}"));

        if (id == 0)
        {
            if (isWanted (propertyNames, "children-display"))
                g_variant_builder_add (&builder, "{sv}", "children-display", g_variant_new_string ("submenu"));
        }
        else if (isItem (id))
        {
            // Item id 1 is entries[0].
            const auto& entry = entries[(std::size_t) id - 1];

            if (isWanted (propertyNames, "label"))
                g_variant_builder_add (&builder, "{sv}", "label", g_variant_new_string (entry.label.c_str()));

            if (! entry.shortcut.empty() && isWanted (propertyNames, "shortcut"))
                g_variant_builder_add (&builder, "{sv}", "shortcut", shortcutVariant (entry.shortcut));
        }

        return g_variant_builder_end (&builder);
    }

    // Only the root has children, so items always carry an empty child list. Depth 0 gives the
    // root alone, any other depth (negative included) the root and all its items.
    GVariant* layout (gint32 id, gint32 depth, GVariant* propertyNames) const
    {
        GVariantBuilder children;
        g_variant_builder_init (&children, G_VARIANT_TYPE ("av"));

        if (id == 0 && depth != 0)
            for (gint32 child = 1; isItem (child); ++child)
                g_variant_builder_add (&children, "v", layout (child, depth - 1, propertyNames));

        // "@a{sv}" consumes the floating map from properties, and &children ends the builder.
        return g_variant_new ("(i@a{sv}av)", id, properties (id, propertyNames), &children);
    }

    void click (gint32 id, const char* eventId)
    {
        // Events other than "clicked", and clicks on the root, do nothing.
        if (g_strcmp0 (eventId, "clicked") == 0 && isItem (id))
            onClicked ((std::size_t) id - 1);
    }

    static void returnUnknownId (GDBusMethodInvocation* invocation, const char* message)
    {
        g_dbus_method_invocation_return_dbus_error (invocation, unknownIdError, message);
    }

    void getLayout (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        gint32 parent = 0, depth = 0;
        // The names are skipped here and taken as their own child value, so the handle owns the
        // reference.
        g_variant_get (parameters, "(ii@as)", &parent, &depth, nullptr);
        const GVariantHandle names (g_variant_get_child_value (parameters, 2));

        // A known item as parent is valid and answers that item with no children.
        if (! isKnown (parent))
            return returnUnknownId (invocation, "no menu item has this id");

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u@(ia{sv}av))", layoutRevision,
                                                                          layout (parent, depth, names.get())));
    }

    // Answers in the order asked, repeating duplicate ids; unknown ids are left out rather than
    // reported.
    void getGroupProperties (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        const GVariantHandle ids (g_variant_get_child_value (parameters, 0));
        const GVariantHandle names (g_variant_get_child_value (parameters, 1));

        gsize count = 0;
        const auto* wanted = (const gint32*) g_variant_get_fixed_array (ids.get(), &count, sizeof (gint32));

        // No ids asks for every item.
        std::vector<gint32> asked (wanted, wanted + count);
        // With three entries, an empty request becomes 0, 1, 2, 3.
        if (asked.empty())
            for (gint32 id = 0; isKnown (id); ++id)
                asked.push_back (id);

        GVariantBuilder result;
        g_variant_builder_init (&result, G_VARIANT_TYPE ("a(ia{sv})"));

        for (const auto id : asked)
            if (isKnown (id))
                g_variant_builder_add (&result, "(i@a{sv})", id, properties (id, names.get()));

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(a(ia{sv}))", &result));
    }

    void getMenuItemProperty (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        gint32 id = 0;
        const gchar* name = nullptr;
        // "&s" borrows the name from parameters instead of copying it.
        g_variant_get (parameters, "(i&s)", &id, &name);

        // properties returns a floating value; ref_sink makes the handle its owner. The full map
        // is built and one name looked up in it.
        const GVariantHandle all (g_variant_ref_sink (properties (id, nullptr)));
        const GVariantHandle value (g_variant_lookup_value (all.get(), name, nullptr));

        // An unknown id yields an empty map, so it ends here too.
        if (value == nullptr)
            return returnUnknownId (invocation, "no such menu item or property");

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(v)", value.get()));
    }

    void event (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        gint32 id = 0;
        const gchar* eventId = nullptr;
        g_variant_get (parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);

        // A known id with an event other than "clicked" is still answered with success.
        if (! isKnown (id))
            return returnUnknownId (invocation, "no menu item has this id");

        // Answered first: the action may take a while on its own thread, and the caller must not wait for it.
        g_dbus_method_invocation_return_value (invocation, nullptr);
        click (id, eventId);
    }

    // Unknown ids are reported in idErrors while the other events are still handled; clicks are
    // only collected during the loop.
    void eventGroup (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        const GVariantHandle events (g_variant_get_child_value (parameters, 0));
        GVariantIter iter;
        g_variant_iter_init (&iter, events.get());

        GVariantBuilder errors;
        g_variant_builder_init (&errors, G_VARIANT_TYPE ("ai"));
        std::vector<gint32> clicked;
        gint32 id = 0;
        const gchar* eventId = nullptr;

        while (g_variant_iter_loop (&iter, "(i&svu)", &id, &eventId, nullptr, nullptr))
        {
            if (! isKnown (id))
                g_variant_builder_add (&errors, "i", id);
            else if (g_strcmp0 (eventId, "clicked") == 0)
                clicked.push_back (id);
        }

        // The reply goes out before any click runs, as in event.
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(ai)", &errors));

        for (const auto item : clicked)
            click (item, "clicked");
    }

    // The menu never changes before showing, so no update is ever needed; the id is not checked.
    void aboutToShow (GVariant*, GDBusMethodInvocation* invocation)
    {
        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(b)", FALSE));
    }

    // updates stays empty for the same reason; only unknown ids are listed, in idErrors.
    void aboutToShowGroup (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        const GVariantHandle ids (g_variant_get_child_value (parameters, 0));
        GVariantIter iter;
        g_variant_iter_init (&iter, ids.get());

        GVariantBuilder updates, errors;
        g_variant_builder_init (&updates, G_VARIANT_TYPE ("ai"));
        g_variant_builder_init (&errors, G_VARIANT_TYPE ("ai"));
        gint32 id = 0;

        while (g_variant_iter_next (&iter, "i", &id))
            if (! isKnown (id))
                g_variant_builder_add (&errors, "i", id);

        g_dbus_method_invocation_return_value (invocation, g_variant_new ("(aiai)", &updates, &errors));
    }

    // A linear search over the method names of the introspection; null for any other name.
    static MethodHandler handlerFor (const gchar* method)
    {
        static constexpr std::pair<const char*, MethodHandler> handlers[] {
            { "GetLayout", &Impl::getLayout },
            { "GetGroupProperties", &Impl::getGroupProperties },
            { "GetProperty", &Impl::getMenuItemProperty },
            { "Event", &Impl::event },
            { "EventGroup", &Impl::eventGroup },
            { "AboutToShow", &Impl::aboutToShow },
            { "AboutToShowGroup", &Impl::aboutToShowGroup },
        };

        for (const auto& [name, handler] : handlers)
            if (g_strcmp0 (method, name) == 0)
                return handler;

        return nullptr;
    }

    static void handleMethodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        // self is the Impl given as user data at registration.
        if (const auto handler = handlerFor (method))
            (static_cast<Impl*> (self)->*handler) (parameters, invocation);
        else
            g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer)
    {
        // Fixed answers for the four properties of the introspection; any other name sets an
        // unknown-property error and returns null.
        if (g_strcmp0 (name, "Version") == 0)
            return g_variant_new_uint32 (3);
        if (g_strcmp0 (name, "TextDirection") == 0)
            return g_variant_new_string ("ltr");
        if (g_strcmp0 (name, "Status") == 0)
            return g_variant_new_string ("normal");
        if (g_strcmp0 (name, "IconThemePath") == 0)
            return g_variant_new_strv (nullptr, 0);

        g_set_error (error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    // Declared before entries and registrationId, so the connection and node info exist when the
    // constructor body registers and are still alive when ~Impl unregisters.
    const GObjectHandle<GDBusConnection> connection;
    const std::unique_ptr<GDBusNodeInfo, GDBusNodeInfoUnref> nodeInfo;
    const std::function<void (std::size_t)> onClicked;
    std::vector<Entry> entries;
    guint registrationId = 0;
};

// entries and onClicked are handed to Impl, which registers the object before this returns.
DbusMenu::DbusMenu (GDBusConnection* connection, const std::vector<MenuItem>& entries,
                    std::function<void (std::size_t)> onClicked)
    : impl (std::make_unique<Impl> (connection, entries, std::move (onClicked)))
{
}

DbusMenu::~DbusMenu() = default;

bool DbusMenu::isExported() const
{
    // False when the registration failed; the menu then answers nothing on the bus.
    return impl->registrationId != 0;
}

} // namespace platform
