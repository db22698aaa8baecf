#include "worker/WorkerControlHandler.h"

#include "platform/SecureWipe.h"
#include "protocol/BlockReplyFrame.h"
#include "protocol/ControlMessages.h"
#include "scanning/PluginTypeChoice.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace
{
constexpr auto engineBuildPollInterval = std::chrono::milliseconds (20);
} // namespace

WorkerControlHandler::WorkerControlHandler (EngineSetup setupToUse, Dependencies dependenciesToUse)
    : setup (std::move (setupToUse)),
      dependencies (std::move (dependenciesToUse))
{
}

WorkerControlHandler::~WorkerControlHandler()
{
    connectionWorker.reset();
    platform::secureWipe (setup.keySeed);
}

void WorkerControlHandler::loadPluginLists (const juce::PropertySet& settings)
{
    loadPluginListsFromSettings (pluginLists, settings);
}

void WorkerControlHandler::handle (std::string_view message, WorkerSocket& socket, ShmMessage& shm, std::vector<std::byte>& replyBuffer)
{
    const auto op = decodeClientControlMessage (message);

    if (isHandledByHost (op))
        throw std::runtime_error (handledByHostText);

    if (op == ClientOp::listInstanceParameters)
        return;

    if (op == ClientOp::instantiatePlugin)
    {
        if (connectionWorker != nullptr)
            throw std::runtime_error (alreadyInstantiatedText);

        instantiatePlugin (message, WorkerEventSender (socket.getUserData()->deferredSend->handle()));
        return;
    }

    if (connectionWorker == nullptr)
        throw std::runtime_error (noPluginInstanceText);

    switch (op)
    {
        case ClientOp::setTransportState:
            setTransportState (message, socket, shm, replyBuffer);
            break;

        case ClientOp::loadState:
            loadState (message);
            break;

        case ClientOp::saveState:
            connectionWorker->requestSave();
            break;

        case ClientOp::openEditor:
            openEditor (message);
            break;

        case ClientOp::closeEditor:
            connectionWorker->requestCloseEditor();
            break;

        case ClientOp::resetPlugin:
            // The next audio block performs the reset, on this thread.
            shm.resetRequested = true;
            break;

        default:
            break;
    }
}

void WorkerControlHandler::instantiatePlugin (std::string_view message, const WorkerEventSender& events)
{
    const auto list = pluginLists.find (setup.architecture);

    if (list == pluginLists.end() || list->second == nullptr)
        throw std::runtime_error (architectureNotFoundText);

    const auto request = decodeClientPayload<ClientInstantiatePluginMessage> (message);
    const auto identifier = juce::String::fromUTF8 (request.pluginIdentifier.data(), static_cast<int> (request.pluginIdentifier.size()));

    // The same type for a multi-type file as the catalogue and "resolvePlugin" name.
    const auto description = findPluginTypeForFile (list->second->getTypes(), identifier);

    if (! description.has_value())
        throw std::runtime_error (pluginNotFoundText);

    // The host callbacks are copied, not moved: a creation that throws must leave them for the
    // next attempt, or a later engine could not ask the host about a state's signer.
    auto onTrustQuery = dependencies.onTrustQuery;
    auto onForegroundChanged = dependencies.onForegroundChanged;
    auto onKeyboardEnabledRequest = dependencies.onKeyboardEnabledRequest;

    if (dependencies.beforeCreatingEngine)
    {
        const std::scoped_lock lock { settingsMutex };
        dependencies.beforeCreatingEngine();
    }

    // The engine derives its signing key, starts its wake-up thread and asks for the plug-in:
    // none of that belongs on this real-time thread, and a thread started from here would inherit
    // its real-time scheduling. The message thread builds it while this one waits; no audio
    // flows before there is an engine, so the wait holds nothing up.
    auto build = std::make_shared<std::packaged_task<std::unique_ptr<ConnectionWorker>()>> (
        [description = *description, bufferSize = setup.bufferSize, sampleRate = setup.sampleRate, seed = setup.keySeed, events,
         onTrustQuery = std::move (onTrustQuery), onForegroundChanged = std::move (onForegroundChanged),
         onKeyboardEnabledRequest = std::move (onKeyboardEnabledRequest), pluginFormats = setup.pluginFormats,
         handlerAlive = std::weak_ptr<const bool> (lifetimeToken)]() mutable
        {
            // Wiped however the construction ends.
            struct WipeSeed
            {
                std::string& seed;
                ~WipeSeed() { platform::secureWipe (seed); }
            } wipeSeed { seed };

            // A stop no longer waits for the build, so it may come after the server and the
            // worker it calls back are gone: then no engine may be made with their callbacks.
            if (handlerAlive.expired())
                throw std::runtime_error (engineNotBuiltText);

            ConnectionWorker::Callbacks engineCallbacks;
            engineCallbacks.onLoaded = [events] { events.sendLoadedEvent(); };
            engineCallbacks.onError = [events] (const std::string& text) { events.sendErrorEvent (text); };
            engineCallbacks.onStateSaved = [events] (const std::string_view& signedState, bool periodic) { events.sendEncodedState (signedState, periodic); };
            engineCallbacks.onParameterGestureBegin = [events] (const ParameterDescription& parameter) { events.sendParameterGesture (parameter); };
            engineCallbacks.onKey = [events] (const KeyDescription& key) { events.sendKeyEvent (key); };
            engineCallbacks.onWindowClosed = [events] { events.sendEditorClosed(); };
            engineCallbacks.onWindowMoved = [events] (ConnectionWorker::WindowPosition position) { events.sendEditorMoved (position); };
            engineCallbacks.onTrustQuery = std::move (onTrustQuery);
            engineCallbacks.onLatencyChanged = [events] (int samples) { events.sendSamplesLatency (samples); };
            engineCallbacks.onForegroundChanged = std::move (onForegroundChanged);
            engineCallbacks.onKeyboardEnabledRequest = std::move (onKeyboardEnabledRequest);

            return std::make_unique<ConnectionWorker> (description, bufferSize, sampleRate, seed, std::move (engineCallbacks),
                                                       std::move (pluginFormats));
        });

    auto built = build->get_future();

    if (! juce::MessageManager::callAsync ([build] { (*build)(); }))
        throw std::runtime_error (engineNotBuiltText);

    // A quit waits for this thread on the message thread, which then never builds the engine.
    while (built.wait_for (engineBuildPollInterval) != std::future_status::ready)
        if (dependencies.isStopRequested())
            throw std::runtime_error (engineNotBuiltText);

    // Throws what the construction threw; a message dropped unrun gives a broken promise.
    auto engine = built.get();

    // The engine holds the key now; the seed is needed no more.
    platform::secureWipe (setup.keySeed);
    setup.keySeed.clear();

    // Held until both pending values are applied: a value from the host is either recorded
    // before and applied here, or forwarded to the new engine after.
    const std::scoped_lock lock { settingsMutex };
    connectionWorker = std::move (engine);
    connectionWorker->setStayOnTop (pendingStayOnTop);
    connectionWorker->setKeyboardEnabled (pendingKeyboardEnabled);
}

void WorkerControlHandler::setTransportState (std::string_view message, WorkerSocket& socket, ShmMessage& shm, std::vector<std::byte>& replyBuffer)
{
    const auto transport = decodeClientPayload<ShmSetTransportData> (message);

    shm.setTransport (transport);
    connectionWorker->handleShmMessage (shm);

    const auto reply = shm_to_wire (shm, replyBuffer);
    socket.send ({ reinterpret_cast<const char*> (reply.data()), reply.size() }, net::OpCode::text);
}

void WorkerControlHandler::loadState (std::string_view message)
{
    // Only the envelope is read here. The state, tens of megabytes at times, is decoded and
    // checked on the engine's state decoder thread, so the blocks behind it are not held up.
    auto payload = decodeClientPayload<EncodedStateMessage> (message);
    connectionWorker->submitState (std::move (payload.encodedState));
}

void WorkerControlHandler::openEditor (std::string_view message)
{
    const auto request = decodeClientPayload<ClientOpenEditorMessage> (message);
    std::optional<ConnectionWorker::WindowPosition> position;

    if (request.x.has_value() && request.y.has_value())
        position = ConnectionWorker::WindowPosition { *request.x, *request.y };

    connectionWorker->requestOpenEditor (position);
}

//==============================================================================
void WorkerControlHandler::setStayOnTop (bool shouldStayOnTop)
{
    const std::scoped_lock lock { settingsMutex };

    if (connectionWorker != nullptr)
        connectionWorker->setStayOnTop (shouldStayOnTop);
    else
        pendingStayOnTop = shouldStayOnTop;
}

void WorkerControlHandler::setKeyboardEnabled (bool isEnabled)
{
    const std::scoped_lock lock { settingsMutex };

    if (connectionWorker != nullptr)
        connectionWorker->setKeyboardEnabled (isEnabled);
    else
        pendingKeyboardEnabled = isEnabled;
}

void WorkerControlHandler::applyTrustResolution (const juce::XmlElement& trustStore)
{
    const std::scoped_lock lock { settingsMutex };

    if (connectionWorker != nullptr)
        connectionWorker->requestTrustResolution (trustStore);
}
