#pragma once

#include "platform/MenuItem.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace platform
{

/** A flat menu exported on a D-Bus connection as com.canonical.dbusmenu, for a status-notifier
    host to draw. The entries never change, so the layout has one revision. Item ids are the
    entries' positions counted from 1; 0 is the root.

    Made, used and destroyed on the thread that runs the connection's GLib main context (the
    thread-default context when it is made); onClicked runs on that thread too, once for each
    "clicked" event, with the entry's position counted from 0.

    Written on GDBus rather than through libdbusmenu-glib: that library exports only on GLib's
    shared session-bus connection (it offers no way to name another), so a panel asking the
    item's own connection finds no menu, and it runs clicks and layout signals from GLib's
    process-wide default main context, which nothing in this program iterates.
*/
class DbusMenu
{
public:
    static constexpr const char* objectPath = "/MenuBar";

    /** Only the texts and shortcuts of the entries are kept; their actions stay with the caller. */
    DbusMenu (GDBusConnection* connection, const std::vector<MenuItem>& entries,
              std::function<void (std::size_t)> onClicked);
    ~DbusMenu();

    DbusMenu (const DbusMenu&) = delete;
    DbusMenu& operator= (const DbusMenu&) = delete;

    /** False when the connection refused the object (its path is taken). */
    bool isExported() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
