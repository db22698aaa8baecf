#pragma once

#include "protocol/ShmMessage.h"
#include "scanning/PluginLists.h"
#include "worker/WorkerConnection.h"
#include "worker/WorkerEvents.h"
#include "worker/engine/ConnectionWorker.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/** Carries out the control messages a page sends to its worker ("instantiatePlugin",
    "setTransportState", "loadState", "saveState", "openEditor", "closeEditor", "resetPlugin",
    "listInstanceParameters"), on the worker server's thread between audio blocks. It makes the
    one ConnectionWorker and owns it; anything that runs plug-in or window code becomes a task on
    the engine's message-thread queue, so no text frame holds up the audio for long.

    It also keeps the host's settings that arrive, on the worker's pipe thread, before there is
    an engine to take them.

    Made and destroyed on the message thread; handle and getEngine only on the server's thread.
*/
class WorkerControlHandler
{
public:
    static constexpr const char* handledByHostText = "Operation must be handled by host";
    static constexpr const char* alreadyInstantiatedText = "Plugin already instantiated";
    static constexpr const char* noPluginInstanceText = "No plugin instance";
    static constexpr const char* architectureNotFoundText = "Architecture not found";
    static constexpr const char* pluginNotFoundText = "Plugin not found";
    static constexpr const char* engineNotBuiltText = "The worker is stopping";

    /** What the engine is made with. */
    struct EngineSetup
    {
        int bufferSize = 0;
        int sampleRate = 0;
        std::string architecture;

        /** The raw seed bytes; wiped once the engine has derived its key, or with this object. */
        std::string keySeed;

        /** The plug-in formats the engine may use; JUCE's default formats when empty. */
        ConnectionWorker::PluginFormatsSetup pluginFormats;
    };

    /** What the handler asks of the server and hands to the engine. Each must be set but
        beforeCreatingEngine. */
    struct Dependencies
    {
        /** Server thread: the server is stopping, so an engine still being made is not waited for. */
        std::function<bool()> isStopRequested;

        /** Handed to the engine: a state is signed by an unknown key (message thread). */
        std::function<void (const std::string_view& publicKey)> onTrustQuery;

        /** Handed to the engine: the editor lost the foreground (message thread). */
        std::function<void (bool isInFront)> onForegroundChanged;

        /** Handed to the engine: it asks the host to change the keyboard setting (message thread). */
        std::function<void (bool isEnabled)> onKeyboardEnabledRequest;

        /** Called under the settings lock once the engine's callbacks are gathered, right before
            the message thread is asked to make it: a test throws from it to make that creation fail. */
        std::function<void()> beforeCreatingEngine;
    };

    WorkerControlHandler (EngineSetup setup, Dependencies dependencies);

    /** Destroys the engine and wipes the seed: only after the server's thread has ended. */
    ~WorkerControlHandler();

    WorkerControlHandler (const WorkerControlHandler&) = delete;
    WorkerControlHandler& operator= (const WorkerControlHandler&) = delete;

    //==============================================================================
    // Server thread

    /** Reads the plug-in lists that "instantiatePlugin" looks in. */
    void loadPluginLists (const juce::PropertySet& settings);

    /** Carries out one text message of the client. shm is the block message the server shares
        with the audio blocks; replyBuffer is where a transport's reply is written. Throws a fixed
        text, or a decoding error, for the caller to answer. */
    void handle (std::string_view message, WorkerSocket& socket, ShmMessage& shm, std::vector<std::byte>& replyBuffer);

    /** The engine once "instantiatePlugin" has made it. */
    ConnectionWorker* getEngine() const noexcept { return connectionWorker.get(); }

    //==============================================================================
    // The host's settings, from the worker's pipe thread: handed to the engine once it exists.

    /** Applied to the engine, or kept until instantiatePlugin makes one. */
    void setStayOnTop (bool shouldStayOnTop);

    /** Applied to the engine, or kept until instantiatePlugin makes one. */
    void setKeyboardEnabled (bool isEnabled);

    /** A copy goes to the engine; dropped while there is none. */
    void applyTrustResolution (const juce::XmlElement& trustStore);

private:
    void instantiatePlugin (std::string_view message, const WorkerEventSender& events);
    void setTransportState (std::string_view message, WorkerSocket& socket, ShmMessage& shm, std::vector<std::byte>& replyBuffer);
    void loadState (std::string_view message);
    void openEditor (std::string_view message);

    EngineSetup setup;
    const Dependencies dependencies;

    // The server thread's alone.
    PluginListsByArchitecture pluginLists;

    /** Guards the pending values and the engine's creation against the pipe thread's relays. */
    std::mutex settingsMutex;
    bool pendingStayOnTop = false;
    bool pendingKeyboardEnabled = false;

    /** Made once by instantiatePlugin; destroyed with this handler, on the message thread. */
    std::unique_ptr<ConnectionWorker> connectionWorker;

    /** Lives as long as this handler. An engine build that reaches the message thread later
        checks it there, where this handler is destroyed too, and builds nothing once it is gone. */
    const std::shared_ptr<const bool> lifetimeToken = std::make_shared<const bool> (true);
};
