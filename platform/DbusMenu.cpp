#include "platform/DbusMenu.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace platform
{

namespace
{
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

constexpr guint32 layoutRevision = 1;
constexpr const char* unknownIdError = "com.canonical.dbusmenu.Error.UnknownId";

struct NodeInfoUnref { void operator() (GDBusNodeInfo* info) const { g_dbus_node_info_unref (info); } };

/** dbusmenu reads '_' as the mark of a mnemonic; a literal one is doubled. */
std::string escapeMnemonics (const std::string& text)
{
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
    g_variant_builder_add_value (&presses, g_variant_builder_end (&press));
    return g_variant_builder_end (&presses);
}

bool isWanted (GVariant* propertyNames, const char* name)
{
    if (propertyNames == nullptr || g_variant_n_children (propertyNames) == 0)
        return true;

    const gchar** names = g_variant_get_strv (propertyNames, nullptr);
    const auto wanted = g_strv_contains (names, name);
    g_free (names);
    return wanted;
}
} // namespace

struct DbusMenu::Impl
{
    struct Entry
    {
        std::string label;
        std::string shortcut;
    };

    Impl (GDBusConnection* busConnection, const std::vector<MenuItem>& items, std::function<void (std::size_t)> clicked)
        : connection (G_DBUS_CONNECTION (g_object_ref (busConnection))),
          nodeInfo (g_dbus_node_info_new_for_xml (introspection, nullptr)),
          onClicked (std::move (clicked))
    {
        for (const auto& item : items)
            entries.push_back ({ escapeMnemonics (item.text), item.shortcut });

        static const GDBusInterfaceVTable vtable { &Impl::handleMethodCall, &Impl::getProperty, nullptr, {} };
        registrationId = g_dbus_connection_register_object (connection, objectPath, nodeInfo->interfaces[0], &vtable,
                                                            this, nullptr, nullptr);
    }

    ~Impl()
    {
        if (registrationId != 0)
            g_dbus_connection_unregister_object (connection, registrationId);

        g_object_unref (connection);
    }

    bool isItem (gint32 id) const { return id >= 1 && (std::size_t) id <= entries.size(); }
    bool isKnown (gint32 id) const { return id == 0 || isItem (id); }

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
            const auto& entry = entries[(std::size_t) id - 1];

            if (isWanted (propertyNames, "label"))
                g_variant_builder_add (&builder, "{sv}", "label", g_variant_new_string (entry.label.c_str()));

            if (! entry.shortcut.empty() && isWanted (propertyNames, "shortcut"))
                g_variant_builder_add (&builder, "{sv}", "shortcut", shortcutVariant (entry.shortcut));
        }

        return g_variant_builder_end (&builder);
    }

    GVariant* layout (gint32 id, gint32 depth, GVariant* propertyNames) const
    {
        GVariantBuilder children;
        g_variant_builder_init (&children, G_VARIANT_TYPE ("av"));

        if (id == 0 && depth != 0)
            for (gint32 child = 1; isItem (child); ++child)
                g_variant_builder_add (&children, "v", layout (child, depth - 1, propertyNames));

        return g_variant_new ("(i@a{sv}av)", id, properties (id, propertyNames), &children);
    }

    void click (gint32 id, const char* eventId)
    {
        if (g_strcmp0 (eventId, "clicked") == 0 && isItem (id))
            onClicked ((std::size_t) id - 1);
    }

    void call (const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        if (g_strcmp0 (method, "GetLayout") == 0)
        {
            gint32 parent = 0, depth = 0;
            GVariant* names = nullptr;
            g_variant_get (parameters, "(ii@as)", &parent, &depth, &names);

            if (isKnown (parent))
                g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u@(ia{sv}av))", layoutRevision,
                                                                                  layout (parent, depth, names)));
            else
                g_dbus_method_invocation_return_dbus_error (invocation, unknownIdError, "no menu item has this id");

            g_variant_unref (names);
        }
        else if (g_strcmp0 (method, "GetGroupProperties") == 0)
        {
            GVariant* ids = nullptr;
            GVariant* names = nullptr;
            g_variant_get (parameters, "(@ai@as)", &ids, &names);

            GVariantBuilder result;
            g_variant_builder_init (&result, G_VARIANT_TYPE ("a(ia{sv})"));
            gsize count = 0;
            const auto* wanted = (const gint32*) g_variant_get_fixed_array (ids, &count, sizeof (gint32));

            // No ids asks for every item.
            std::vector<gint32> asked (wanted, wanted + count);
            if (asked.empty())
                for (gint32 id = 0; isKnown (id); ++id)
                    asked.push_back (id);

            for (const auto id : asked)
                if (isKnown (id))
                    g_variant_builder_add (&result, "(i@a{sv})", id, properties (id, names));

            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(a(ia{sv}))", &result));
            g_variant_unref (ids);
            g_variant_unref (names);
        }
        else if (g_strcmp0 (method, "GetProperty") == 0)
        {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get (parameters, "(i&s)", &id, &name);

            GVariant* all = properties (id, nullptr);
            GVariant* value = g_variant_lookup_value (all, name, nullptr);
            g_variant_unref (g_variant_ref_sink (all));

            if (value != nullptr)
                g_dbus_method_invocation_return_value (invocation, g_variant_new ("(v)", value));
            else
                g_dbus_method_invocation_return_dbus_error (invocation, unknownIdError, "no such menu item or property");

            if (value != nullptr)
                g_variant_unref (value);
        }
        else if (g_strcmp0 (method, "Event") == 0)
        {
            gint32 id = 0;
            const gchar* eventId = nullptr;
            g_variant_get (parameters, "(i&svu)", &id, &eventId, nullptr, nullptr);

            if (! isKnown (id))
            {
                g_dbus_method_invocation_return_dbus_error (invocation, unknownIdError, "no menu item has this id");
                return;
            }

            // Answered first: the action may take a while on its own thread, and the caller must not wait for it.
            g_dbus_method_invocation_return_value (invocation, nullptr);
            click (id, eventId);
        }
        else if (g_strcmp0 (method, "EventGroup") == 0)
        {
            GVariantIter* events = nullptr;
            g_variant_get (parameters, "(a(isvu))", &events);

            GVariantBuilder errors;
            g_variant_builder_init (&errors, G_VARIANT_TYPE ("ai"));
            std::vector<gint32> clicked;
            gint32 id = 0;
            const gchar* eventId = nullptr;

            while (g_variant_iter_loop (events, "(i&svu)", &id, &eventId, nullptr, nullptr))
            {
                if (! isKnown (id))
                    g_variant_builder_add (&errors, "i", id);
                else if (g_strcmp0 (eventId, "clicked") == 0)
                    clicked.push_back (id);
            }

            g_variant_iter_free (events);
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(ai)", &errors));

            for (const auto item : clicked)
                click (item, "clicked");
        }
        else if (g_strcmp0 (method, "AboutToShow") == 0)
        {
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(b)", FALSE));
        }
        else if (g_strcmp0 (method, "AboutToShowGroup") == 0)
        {
            GVariantIter* ids = nullptr;
            g_variant_get (parameters, "(ai)", &ids);

            GVariantBuilder updates, errors;
            g_variant_builder_init (&updates, G_VARIANT_TYPE ("ai"));
            g_variant_builder_init (&errors, G_VARIANT_TYPE ("ai"));
            gint32 id = 0;

            while (g_variant_iter_next (ids, "i", &id))
                if (! isKnown (id))
                    g_variant_builder_add (&errors, "i", id);

            g_variant_iter_free (ids);
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(aiai)", &updates, &errors));
        }
        else
        {
            g_dbus_method_invocation_return_dbus_error (invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    static void handleMethodCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        static_cast<Impl*> (self)->call (method, parameters, invocation);
    }

    static GVariant* getProperty (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError** error, gpointer)
    {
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

    GDBusConnection* connection;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> nodeInfo;
    std::function<void (std::size_t)> onClicked;
    std::vector<Entry> entries;
    guint registrationId = 0;
};

DbusMenu::DbusMenu (GDBusConnection* connection, const std::vector<MenuItem>& entries,
                    std::function<void (std::size_t)> onClicked)
    : impl (std::make_unique<Impl> (connection, entries, std::move (onClicked)))
{
}

DbusMenu::~DbusMenu() = default;

bool DbusMenu::isExported() const
{
    return impl->registrationId != 0;
}

} // namespace platform
