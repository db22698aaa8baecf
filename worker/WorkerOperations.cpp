#include "worker/WebsocketThread.h"

#include "platform/SecureWipe.h"
#include "scanning/PluginTypeChoice.h"
#include "worker/protocol/BlockReplyFrame.h"
#include "worker/protocol/ControlMessages.h"

#include <optional>
#include <stdexcept>

// The page's control operations on its worker connection, on the server's real-time thread
// between audio blocks. Anything that runs plug-in or window code becomes a task on the engine's
// message-thread queue, so no text frame holds up the audio for long.

void WebsocketThread::handleControlMessage (std::string_view message, Socket* socket)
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

        instantiatePlugin (message, WorkerEventSender (socket->getUserData()->deferredSend->handle()));
        return;
    }

    if (connectionWorker == nullptr)
        throw std::runtime_error (noPluginInstanceText);

    switch (op)
    {
        case ClientOp::setTransportState:
            setTransportState (message, socket);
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
            connectionWorker->postTask ([engine = connectionWorker.get()] { engine->closeEditor(); });
            break;

        case ClientOp::resetPlugin:
            // The next audio block performs the reset, on this thread.
            shm->resetRequested = true;
            break;

        default:
            break;
    }
}

void WebsocketThread::instantiatePlugin (std::string_view message, const WorkerEventSender& events)
{
    const auto list = pluginLists.find (architecture);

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
    auto onTrustQuery = callbacks.onTrustQuery;
    auto onForegroundChanged = callbacks.onForegroundChanged;
    auto onKeyboardEnabledRequest = callbacks.onKeyboardEnabledRequest;

    // Held until both pending values are applied: a value from the host is either recorded
    // before and applied here, or forwarded to the new engine after.
    const std::scoped_lock lock { settingsMutex };

    if (options.beforeCreatingEngine)
        options.beforeCreatingEngine();

    connectionWorker = std::make_unique<ConnectionWorker> (
        *description, bufferSize, sampleRate, keySeed,
        [events] { events.sendLoadedEvent(); },
        [events] (const std::string& text) { events.sendErrorEvent (text); },
        [events] (const std::string_view& signedState, bool periodic) { events.sendEncodedState (signedState, periodic); },
        [events] (const ParameterDescription& parameter) { events.sendParameterGesture (parameter); },
        [events] (const KeyDescription& key) { events.sendKeyEvent (key); },
        [events] { events.sendEditorClosed(); },
        [events] (ConnectionWorker::WindowPosition position) { events.sendEditorMoved (position); },
        std::move (onTrustQuery),
        [events] (int samples) { events.sendSamplesLatency (samples); },
        std::move (onForegroundChanged),
        std::move (onKeyboardEnabledRequest),
        options.pluginFormats);

    // The engine holds the key now; the seed is needed no more.
    platform::secureWipe (keySeed);
    keySeed.clear();

    connectionWorker->setStayOnTop (pendingStayOnTop);
    connectionWorker->setKeyboardEnabled (pendingKeyboardEnabled);
}

void WebsocketThread::setTransportState (std::string_view message, Socket* socket)
{
    const auto transport = decodeClientPayload<ShmSetTransportData> (message);

    shm->setTransport (transport);
    connectionWorker->handleShmMessage (*shm);

    const auto reply = shm_to_wire (*shm, replyBuffer);
    socket->send ({ reinterpret_cast<const char*> (reply.data()), reply.size() }, net::OpCode::text);
}

void WebsocketThread::loadState (std::string_view message)
{
    const auto payload = decodeClientPayload<EncodedStateMessage> (message);

    // JUCE's decoder keeps the bytes of the complete groups before the first bad one; whether
    // they hold a valid signed state is the engine's to decide.
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, juce::String::fromUTF8 (payload.encodedState.data(), static_cast<int> (payload.encodedState.size())));
    std::string blob (static_cast<const char*> (decoded.getData()), decoded.getDataSize());

    auto* engine = connectionWorker.get();
    engine->postTask ([engine, blob = std::move (blob)]() mutable { engine->loadOrQueueState (std::move (blob)); });
}

void WebsocketThread::openEditor (std::string_view message)
{
    const auto request = decodeClientPayload<ClientOpenEditorMessage> (message);
    std::optional<ConnectionWorker::WindowPosition> position;

    if (request.x.has_value() && request.y.has_value())
        position = ConnectionWorker::WindowPosition { *request.x, *request.y };

    auto* engine = connectionWorker.get();
    engine->postTask ([engine, position] { engine->openEditor (position); });
}
