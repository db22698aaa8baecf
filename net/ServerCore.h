#pragma once

#include "net/Connection.h"
#include "net/ServerSettings.h"
#include "net/UpgradeRequest.h"

#include <functional>
#include <memory>
#include <optional>

namespace net
{

class EventLoop;

/** What a server does with its connections; every handler is called on the loop's thread.

    onClose runs exactly once for every connection whose onOpen ran, and no message of a
    connection is delivered after its onClose or after it was ended. Exceptions that leave
    a handler are caught and written to standard error.
*/
struct ServerHandlers
{
    /** Decides on each accepted socket, before a byte of it is read: false closes it at
        once. Lets a server turn away peers it would never admit (another user's, say)
        before they can hold a descriptor or any memory; a handler that throws refuses.
    */
    std::function<bool (const Endpoint& peer, int localPort)> onAccept;

    /** Decides on each WebSocket upgrade request, before anything is written. */
    std::function<UpgradeDecision (const UpgradeRequest&)> onUpgrade;

    /** Makes the object of a new connection (with its per-connection data). */
    std::function<std::unique_ptr<Connection>()> makeConnection;

    /** The handshake is complete. The handler may end or close the connection at once; a
        handler that throws has the connection ended, as if it had refused it.
    */
    std::function<void (Connection&)> onOpen;

    /** One complete message. */
    std::function<void (Connection&, std::string_view message, OpCode)> onMessage;

    /** The connection has ended: code 0 when we ended it, 1005 for a close frame without
        status, 1006 when the socket was lost or closed without a close frame.
    */
    std::function<void (Connection&, int code, std::string_view reason)> onClose;
};

/** A WebSocket server on 127.0.0.1 over one EventLoop; see WebSocketServer for the typed
    interface. Requests that are not WebSocket upgrades are closed without an answer.
    Made, used and destroyed on the loop's thread.
*/
class ServerCore
{
public:
    ServerCore (EventLoop& loop, ServerHandlers handlers, ServerSettings settings);

    /** Closes the listening socket; connections go on until they end. */
    ~ServerCore();

    ServerCore (const ServerCore&) = delete;
    ServerCore& operator= (const ServerCore&) = delete;

    /** Listens on 127.0.0.1 on the first port of firstPort to lastPort that can be bound
        (port 0 takes any free port). Returns the port, or nothing when none could be bound.
    */
    std::optional<int> listen (int firstPort, int lastPort);

    void closeListener();

    /** Closes the listening socket and every socket that has not yet become an open
        connection (requests still being read, handshakes still being written). Open
        connections are left to their owner to end.
    */
    void stopAccepting();

    bool isListening() const;

    struct State;

private:
    std::shared_ptr<State> state;
};

} // namespace net
