#pragma once

#include "net/ServerCore.h"
#include "net/WebSocket.h"

namespace net
{

/** A WebSocket server whose connections carry a UserData each; a thin typed face of
    ServerCore. All handlers are called on the loop's thread with the connection.
*/
template <typename UserData>
class WebSocketServer
{
public:
    using Socket = WebSocket<UserData>;

    struct Handlers
    {
        std::function<bool (const Endpoint& peer, int localPort)> accept;
        std::function<UpgradeDecision (const UpgradeRequest&)> upgrade;
        std::function<void (Socket*)> open;
        std::function<void (Socket*, std::string_view message, OpCode)> message;
        std::function<void (Socket*, int code, std::string_view reason)> close;
    };

    WebSocketServer (EventLoop& loop, Handlers handlers, ServerSettings settings = {})
        : core (loop, toServerHandlers (std::move (handlers)), std::move (settings))
    {
    }

    std::optional<int> listen (int firstPort, int lastPort) { return core.listen (firstPort, lastPort); }
    void closeListener() { core.closeListener(); }
    void stopAccepting() { core.stopAccepting(); }
    bool isListening() const { return core.isListening(); }

private:
    static ServerHandlers toServerHandlers (Handlers handlers)
    {
        ServerHandlers result;
        result.onAccept = std::move (handlers.accept);
        result.onUpgrade = std::move (handlers.upgrade);
        result.makeConnection = [] { return std::make_unique<Socket>(); };

        if (handlers.open)
            result.onOpen = [open = std::move (handlers.open)] (Connection& c) { open (static_cast<Socket*> (&c)); };

        if (handlers.message)
            result.onMessage = [message = std::move (handlers.message)] (Connection& c, std::string_view m, OpCode o)
            {
                message (static_cast<Socket*> (&c), m, o);
            };

        if (handlers.close)
            result.onClose = [close = std::move (handlers.close)] (Connection& c, int code, std::string_view reason)
            {
                close (static_cast<Socket*> (&c), code, reason);
            };

        return result;
    }

    ServerCore core;
};

} // namespace net
