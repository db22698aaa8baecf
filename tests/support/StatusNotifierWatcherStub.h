#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace support
{

/** A status-notifier watcher of a test's own, standing in for a desktop's panel: it owns
    org.kde.StatusNotifierWatcher on a bus, records every item that registers, and reads an item
    and its exported menu as a panel would. The name goes when the stub is destroyed, as when a
    panel restarts.

    It answers the bus on a thread of its own; every public function may be called from the
    test's thread.
*/
class StatusNotifierWatcherStub
{
public:
    struct Registration
    {
        std::string service;  // as the item sent it
        std::string sender;   // the unique name of the connection that sent it
    };

    struct Pixmap
    {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> bytes;
    };

    struct MenuEntry
    {
        int id = 0;
        std::string label;
        bool operator== (const MenuEntry&) const = default;
    };

    /** busAddress empty: the session bus. */
    explicit StatusNotifierWatcherStub (std::string busAddress = {});
    ~StatusNotifierWatcherStub();

    StatusNotifierWatcherStub (const StatusNotifierWatcherStub&) = delete;
    StatusNotifierWatcherStub& operator= (const StatusNotifierWatcherStub&) = delete;

    /** Empty when the stub owns the watcher's name, else what failed. */
    const std::string& failure() const { return startFailure; }

    /** The registrations so far once there are at least count of them, or at the time-out. */
    std::vector<Registration> waitForRegistrations (std::size_t count, std::chrono::milliseconds timeout);

    /** The item's property as a string (s or o); empty when it cannot be read. */
    std::string stringProperty (const Registration& item, const std::string& name);

    /** The pixmaps of IconPixmap. */
    std::vector<Pixmap> iconPixmaps (const Registration& item);

    /** The title in the item's ToolTip. */
    std::string toolTipTitle (const Registration& item);

    /** The items of the menu the item exports, in order, through GetLayout. */
    std::vector<MenuEntry> menuEntries (const Registration& item);

    /** The "shortcut" property of one menu entry, as "Control+q"; empty when it has none. */
    std::string menuShortcut (const Registration& item, int id);

    /** Sends a "clicked" event for the menu entry; empty on success, else the error's text. */
    std::string clickMenuEntry (const Registration& item, int id);

private:
    struct Bus;
    std::unique_ptr<Bus> bus;
    std::string startFailure;

    std::mutex mutex;
    std::condition_variable registered;
    std::vector<Registration> registrations;

    void record (Registration registration);
};

} // namespace support
