#pragma once

#include <gio/gio.h>

#include <memory>

namespace platform
{

/** Drops our reference to a GObject (a connection, a cancellable, a libsecret object) when its
    handle goes. */
struct GObjectUnref
{
    void operator() (gpointer object) const { g_object_unref (object); }
};

struct GVariantUnref
{
    void operator() (GVariant* value) const { g_variant_unref (value); }
};

struct GDBusNodeInfoUnref
{
    void operator() (GDBusNodeInfo* info) const { g_dbus_node_info_unref (info); }
};

struct GMainContextUnref
{
    void operator() (GMainContext* context) const { g_main_context_unref (context); }
};

struct GMainLoopUnref
{
    void operator() (GMainLoop* loop) const { g_main_loop_unref (loop); }
};

struct GHashTableUnref
{
    void operator() (GHashTable* table) const { g_hash_table_unref (table); }
};

/** Frees a string (or any block) GLib handed out. */
struct GFreer
{
    void operator() (gpointer data) const { g_free (data); }
};

/** Frees a list and drops our reference to each GObject in it. */
struct GObjectListFree
{
    void operator() (GList* list) const { g_list_free_full (list, g_object_unref); }
};

/** Frees a list whose elements belong to someone else. */
struct GListFree
{
    void operator() (GList* list) const { g_list_free (list); }
};

template <typename Object>
using GObjectHandle = std::unique_ptr<Object, GObjectUnref>;

using GVariantHandle = std::unique_ptr<GVariant, GVariantUnref>;
using GStringHandle = std::unique_ptr<gchar, GFreer>;

/** The GError a GLib call may set through &error, freed when this goes. */
struct OwnedError
{
    OwnedError() = default;
    OwnedError (const OwnedError&) = delete;
    OwnedError& operator= (const OwnedError&) = delete;
    ~OwnedError() { g_clear_error (&error); }

    explicit operator bool() const noexcept { return error != nullptr; }

    GError* error = nullptr;
};

} // namespace platform
