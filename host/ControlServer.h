#pragma once

#include "host/ConnectionUserData.h"
#include "net/ServerThread.h"
#include "net/WebSocketServer.h"
#include "platform/LoopbackPeerOwner.h"
#include "protocol/LoopbackAdmission.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

/** The host's control server: a WebSocket server on 127.0.0.1, first free port of 9002 to
    9006, whose event loop runs on this "Websocket thread".

    It admits only pages from an allowed origin, in a browser of this user on this machine,
    greets each, hands every text message to its message handler and answers failures with an
    error reply. Other threads reach a connection only through its send handle. The thread ends
    when a stop has closed the listening socket and every connection, or at once when no
    port of the range is free (the host logs it and runs on without a server).
*/
class ControlServer final
{
public:
    static constexpr int firstPort = 9002;
    static constexpr int lastPort = 9006;
    static constexpr int stopTimeoutMs = 5000;

    /** U+1FAE1 (saluting face), a blank, and the protocol line: 36 bytes of UTF-8. */
    static constexpr std::string_view greeting = "\xF0\x9F\xAB\xA1 hello fellow nerds (protocol 2)";

    /** This thread: carries out one text message of a connection. Throws on failure; the
        server answers {"error": what()} on the same connection. */
    using MessageHandler = std::function<void (std::string_view message, ControlSocket& socket)>;

    explicit ControlServer (MessageHandler handleMessage,
                            std::unique_ptr<platform::LoopbackPeerOwner> peerOwner = platform::makeLoopbackPeerOwner());

    /** Stops the server if it still runs and waits for the thread. */
    ~ControlServer();

    ControlServer (const ControlServer&) = delete;
    ControlServer& operator= (const ControlServer&) = delete;

    /** Starts the thread. */
    void start();

    /** At quit, on the message thread: stops the server (the loop closes the listening socket
        and every connection; a server that has not started listening yet never will) and waits
        up to the given time for the thread to end. A thread that is still running then can be
        stopped by nothing, so the process ends at once with status 0, without destructors.
    */
    void stopWithin (int timeoutMs);

private:
    using Server = net::WebSocketServer<ConnectionUserData>;

    void serve (net::EventLoop& loop);
    void closeServer();
    net::UpgradeDecision onUpgrade (const net::UpgradeRequest& request);
    void onOpen (ControlSocket* socket);
    void onMessage (ControlSocket* socket, std::string_view message, net::OpCode opCode);
    void onClose (ControlSocket* socket);

    const MessageHandler handleMessage;
    LoopbackAdmission admission;

    /** Guards connectionClosers; taken only on this thread. */
    std::mutex connectionsMutex;

    /** One close function per admitted connection. */
    std::map<ControlSocket*, std::function<void()>> connectionClosers;

    /** The server while serve() runs (this thread). */
    Server* server = nullptr;

    /** Runs serve() and closeServer(); stopped and joined in the destructor's body, before any
        member they reach goes. */
    net::ServerThread serverThread;
};
