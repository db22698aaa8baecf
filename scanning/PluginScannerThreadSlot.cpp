#include "scanning/PluginScannerThreadSlot.h"

PluginScannerThreadSlot::~PluginScannerThreadSlot()
{
    close();
}

bool PluginScannerThreadSlot::isClosed() const
{
    const std::lock_guard lock (mutex);
    return closed;
}

bool PluginScannerThreadSlot::install (std::unique_ptr<PluginScannerThread> newThread)
{
    std::unique_ptr<PluginScannerThread> previous;

    {
        const std::lock_guard lock (mutex);

        if (closed)
            return false;

        newThread->start();
        previous = std::exchange (scannerThread, std::move (newThread));
    }

    // The new scan already runs; the old one stops now, and reports its stop on its own.
    previous.reset();
    return true;
}

void PluginScannerThreadSlot::close()
{
    std::unique_ptr<PluginScannerThread> running;

    {
        const std::lock_guard lock (mutex);
        closed = true;
        running = std::move (scannerThread);
    }

    running.reset();
}
