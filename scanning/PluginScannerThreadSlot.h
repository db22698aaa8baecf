#pragma once

#include "scanning/PluginScannerThread.h"

#include <memory>
#include <mutex>

/** The scan-thread slot of one page connection, shared between the connection's data and the
    scan start tasks that the connection's requests post to the message thread. A task holds it
    by a shared reference, never by a pointer into the connection's data, so it stays valid
    however long the task waits; once the connection has closed, the slot takes no thread.

    install() runs on the message thread, close() on the control server's thread when the
    connection's data goes; the slot's lock keeps the two apart. Neither waits for a thread
    while holding the lock. */
class PluginScannerThreadSlot
{
public:
    PluginScannerThreadSlot() = default;

    /** Stops and destroys whatever thread the slot still holds. */
    ~PluginScannerThreadSlot();

    /** True once close() has run: a scan start must then start nothing. */
    bool isClosed() const;

    /** Starts the new thread and puts it in the slot, then stops and destroys the previous one,
        waiting until it has ended. When the slot is closed the new thread is destroyed without
        having run. False when the slot was closed. */
    bool install (std::unique_ptr<PluginScannerThread> newThread);

    /** Closes the slot, then stops and destroys its thread, waiting until it has ended. */
    void close();

    PluginScannerThreadSlot (const PluginScannerThreadSlot&) = delete;
    PluginScannerThreadSlot& operator= (const PluginScannerThreadSlot&) = delete;

private:
    mutable std::mutex mutex;
    bool closed = false;
    std::unique_ptr<PluginScannerThread> scannerThread;
};
