#pragma once

#include "platform/MenuItem.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform
{

/** The host's item in a desktop's status area through the StatusNotifierItem protocol over D-Bus,
    with its menu exported as com.canonical.dbusmenu. Desktops that show no X11 tray (Wayland ones
    among them) show these.

    The D-Bus side runs on a thread of its own with its own GLib main loop and its own connection
    to the bus, so nothing here needs the message thread to drive GLib. While a
    StatusNotifierWatcher is on the bus the item stays registered with it; when the watcher goes
    and another comes (a panel restart), the item registers with the new one.

    Made and destroyed on the message thread. Every callback, and every menu action, runs on the
    message thread, and none runs once the destructor has started.
*/
class StatusNotifierItem
{
public:
    struct Appearance
    {
        std::string id;
        std::string title;
        std::string tooltip;
        juce::Image icon;
    };

    struct Callbacks
    {
        /** A watcher took the item: it shows in the status area. */
        std::function<void()> shown;

        /** No watcher took the item: none is on the bus, the bus cannot be reached, the watcher
            refused it, or the watcher that had it went away. Called at least once after start-up
            unless shown comes first; after that, only on a change. */
        std::function<void()> hidden;
    };

    /** busAddress empty: the session bus of this desktop session. */
    StatusNotifierItem (Appearance appearance, std::vector<MenuItem> menu, Callbacks callbacks,
                        std::string busAddress = {});
    ~StatusNotifierItem();

    StatusNotifierItem (const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator= (const StatusNotifierItem&) = delete;

    /** The icon as the protocol carries it: 32-bit ARGB pixels, row by row, each in network
        byte order (alpha first), not premultiplied. */
    static std::vector<std::uint8_t> toPixmapBytes (const juce::Image& image);

private:
    struct MessageSide;
    struct BusSide;
    std::shared_ptr<MessageSide> messageSide;
    std::unique_ptr<BusSide> busSide;
};

} // namespace platform
