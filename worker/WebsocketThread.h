#pragma once

#include "net/ServerThread.h"
#include "net/WebSocketServer.h"
#include "platform/RealtimeThread.h"
#include "protocol/LoopbackAdmission.h"
#include "protocol/ShmMessage.h"
#include "protocol/WorkerPipeMessages.h"
#include "worker/BlockWatchdog.h"
#include "worker/WorkerConnection.h"
#include "worker/WorkerControlHandler.h"
#include "worker/engine/ConnectionWorker.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/** The worker's server: a WebSocket server on 127.0.0.1 (first free port of 9020 to 9049)
    whose event loop runs on this "Websocket thread", a real-time thread where the system allows.

    It admits one client: a page from an allowed origin that names the subprotocols
    "access_token" and the worker's bearer token, connected from 127.0.0.1 by this user. Once that
    client is in, the listening socket closes. Text frames are the control operations, carried
    out by its WorkerControlHandler (which creates the one ConnectionWorker and drives it); binary
    frames are audio blocks, processed synchronously on this thread and answered at once. When
    the client's connection ends, the loop runs dry, the thread ends and onStopped tells the
    worker to quit.

    Made and destroyed on the message thread; destroy it only after its thread has ended.
*/
class WebsocketThread
{
public:
    static constexpr int firstPort = 9020;
    static constexpr int lastPort = 9049;

    /** How long one audio block may stay in the plug-in before onBlockOverdue. */
    static constexpr auto blockTimeLimit = std::chrono::seconds (10);

    static constexpr const char* noFreePortText = "Failed to listen on any port in range";
    static constexpr const char* unknownExceptionText = net::ServerThread::unknownExceptionText;

    using ConnectionUserData = WorkerConnectionUserData;
    using Socket = WorkerSocket;

    /** How the server reaches the worker process. Each must be set. */
    struct Callbacks
    {
        /** The server listens on this port (this thread, once). */
        std::function<void (int port)> onListening;

        /** The client was admitted (this thread, once). */
        std::function<void()> onClientAccepted;

        /** The loop has ended, or never ran: the worker should quit (this thread, once). */
        std::function<void()> onStopped;

        /** Handed to the engine: a state is signed by an unknown key (message thread). */
        std::function<void (const std::string_view& publicKey)> onTrustQuery;

        /** Handed to the engine: the editor lost the foreground (message thread). */
        std::function<void (bool isInFront)> onForegroundChanged;

        /** Handed to the engine: it asks the host to change the keyboard setting (message thread). */
        std::function<void (bool isEnabled)> onKeyboardEnabledRequest;

        /** An audio block has been in the plug-in for longer than blockTimeLimit: the
            plug-in is stuck, and this thread with it (the watchdog's thread, once). Unset:
            nothing happens. */
        std::function<void()> onBlockOverdue;
    };

    /** What tests change; the defaults are what the worker uses. */
    struct Options
    {
        /** The plug-in formats the engine may use; JUCE's default formats when empty. */
        ConnectionWorker::PluginFormatsSetup pluginFormats;

        /** Called under the settings lock once the engine's callbacks are gathered, right
            before the message thread is asked to make it: a test throws from it to make that
            creation fail. */
        std::function<void()> beforeCreatingEngine;
    };

    /** settings: where the plug-in lists are read when the thread starts; it must outlive the
        thread. */
    WebsocketThread (WorkerPipeMessages::WorkerStartup startup,
                     const juce::PropertySet& settings,
                     Callbacks callbacks,
                     Options options = {});

    /** Stops the server if it still runs, waits for the thread, and wipes the secrets. */
    ~WebsocketThread();

    WebsocketThread (const WebsocketThread&) = delete;
    WebsocketThread& operator= (const WebsocketThread&) = delete;

    /** The scheduling of a thread that processes one block of bufferSize samples per period: a
        period of one block's duration, and at most half of it, up to 30 ms, for the work. */
    static platform::RealtimeThreadOptions getRealtimeOptions (int bufferSize, int sampleRate);

    /** Starts the thread: real-time where the system grants it, else a normal thread. */
    platform::RealtimeThreadStart start();

    /** Any thread: the server stops listening and drops its client at once, without a close
        frame; a server that has not listened yet never will. */
    void requestStop() { serverThread.requestStop(); }

    bool isThreadRunning() const { return serverThread.isThreadRunning(); }
    bool waitForThreadToExit (int timeoutMs) const { return serverThread.waitForThreadToExit (timeoutMs); }

    //==============================================================================
    // The host's settings, from the worker's pipe thread: handed to the engine once it exists
    // (WorkerControlHandler).

    void setStayOnTop (bool shouldStayOnTop) { controlHandler.setStayOnTop (shouldStayOnTop); }
    void setKeyboardEnabled (bool isEnabled) { controlHandler.setKeyboardEnabled (isEnabled); }
    void applyTrustResolution (const juce::XmlElement& trustStore) { controlHandler.applyTrustResolution (trustStore); }

private:
    using Server = net::WebSocketServer<ConnectionUserData>;

    void serve (net::EventLoop& loop);
    void closeServer();
    void serverStopped();
    bool bindUnlessStopping (net::EventLoop& loop, const std::function<void()>& bind) { return serverThread.bindUnlessStopping (loop, bind); }
    bool isStopRequested() const noexcept { return serverThread.isStopRequested(); }
    Server::Handlers makeHandlers();

    net::UpgradeDecision onUpgrade (const net::UpgradeRequest& request) const;
    void onOpen (Socket* socket);
    void onMessage (Socket* socket, std::string_view message, net::OpCode opCode);
    void onClose (Socket* socket);
    void handleBlock (Socket* socket, std::string_view frame);

    const int bufferSize;
    const int sampleRate;
    const platform::SecretString bearerToken;
    const juce::PropertySet& settings;

    // This thread's alone.
    std::unique_ptr<ShmMessage> shm;   // made when the server listens
    std::vector<std::byte> replyBuffer;
    LoopbackAdmission admission;
    Server* server = nullptr;
    Socket* client = nullptr;
    bool clientAdmitted = false;

    Callbacks callbacks;

    /** Told of every block the plug-in processes; ends the worker's wait on a stuck one. */
    BlockWatchdog blockWatchdog;

    /** Runs serve(), closeServer() and serverStopped(); stopped in the destructor's body,
        before any member they reach goes. */
    net::ServerThread serverThread;

    /** The text operations and the engine they make. Declared last, so that the engine goes
        first, once the thread has ended. */
    WorkerControlHandler controlHandler;
};
