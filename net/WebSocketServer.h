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

    /** Filled by name; a handler left out stays empty. */
    struct Handlers
    {
        std::function<bool (const Endpoint& peer, int localPort)> accept {};
        std::function<UpgradeDecision (const UpgradeRequest&)> upgrade {};
        std::function<void (Socket*)> open {};
        std::function<void (Socket*, std::string_view message, OpCode)> message {};
        std::function<void (Socket*, int code, std::string_view reason)> close {};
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
        return { .onAccept = std::move (handlers.accept),
                 .onUpgrade = std::move (handlers.upgrade),
                 .makeConnection = [] { return std::make_unique<Socket>(); },
                 .onOpen = withSocket (std::move (handlers.open)),
                 .onMessage = withSocket (std::move (handlers.message)),
                 .onClose = withSocket (std::move (handlers.close)) };
    }

    /** The handler given the connection as this server's Socket; none where there is none. */
    template <typename... Arguments>
    static std::function<void (Connection&, Arguments...)> withSocket (std::function<void (Socket*, Arguments...)> handler)
    {
        if (! handler)
            return {};

        return [handler = std::move (handler)] (Connection& c, Arguments... arguments)
        {
            handler (static_cast<Socket*> (&c), arguments...);
        };
    }

    ServerCore core;
};

} // namespace net
