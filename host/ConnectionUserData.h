#pragma once

#include "scanning/PluginScannerThreadSlot.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <memory>
#include <string>

namespace net
{
template <typename UserData>
class WebSocket;
}

/** The per-connection data of the host's control server: made value-initialised at the
    upgrade, destroyed on the server thread right after the connection's close handler.
    Destroying it closes the send handle, so later sends for the connection are dropped.
*/
struct ConnectionUserData
{
    /** The connection's thread-safe send handle, set once the connection is admitted. */
    std::unique_ptr<SafeWebsocketDeferredSend> deferredSend;

    /** The peer's address text and TCP port, set first thing at open, so that the close
        handler can name every connection, admitted or not.
    */
    std::string remoteAddress;
    int remotePort = 0;

    /** The connection's scan thread. Scan start tasks share the slot instead of pointing into
        this object, so a task that runs after the close finds the slot closed and starts nothing. */
    std::shared_ptr<PluginScannerThreadSlot> scannerThread = std::make_shared<PluginScannerThreadSlot>();

    /** A scan still running is stopped here, on the server thread, and waited for: nothing of it
        may reach the connection once its data is gone. */
    ~ConnectionUserData() { scannerThread->close(); }
};

/** A connection of the host's control server. */
using ControlSocket = net::WebSocket<ConnectionUserData>;
