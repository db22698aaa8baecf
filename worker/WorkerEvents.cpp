/*
 * Turns the engine's plug-in events into JSON text and sends them to one page connection. The
 * WorkerEvents functions each build one event object and hand it to encodeJson; WorkerEventSender
 * pairs each event with its encoder and passes the text to the shared send handle. The engine's
 * callbacks each hold a copy of the sender, so all of them write through the same handle.
 */
#include "worker/WorkerEvents.h"

#include "protocol/ControlMessages.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

namespace WorkerEvents
{

std::string encodeLoadedEvent()
{
    return encodeJson ({ { "event", "loaded" } });
}

std::string encodeStateSavedEvent (std::string_view signedState, bool periodic)
{
    // The signed state is binary, so it is base64-encoded to fit a text frame; the three bytes
    // "abc", for example, become "YWJj".
    const auto base64 = juce::Base64::toBase64 (signedState.data(), signedState.size());
    return encodeJson ({ { "encodedState", base64.toStdString() }, { "periodic", periodic } });
}

std::string encodeParameterGestureEvent (const ParameterDescription& parameter)
{
    return encodeJson ({ { "index", parameter.index }, { "name", parameter.name } });
}

std::string encodeKeyEvent (const KeyDescription& key)
{
    return encodeJson ({ { "keyDescription", key.keyDescription }, { "keyDown", key.keyDown } });
}

std::string encodeEditorClosedEvent()
{
    return encodeJson ({ { "closed", true } });
}

std::string encodeEditorMovedEvent (std::pair<int, int> position)
{
    // The pair's first value is x and its second is y: (100, 200) gives "x":100 and "y":200.
    return encodeJson ({ { "moved", true }, { "x", position.first }, { "y", position.second } });
}

} // namespace WorkerEvents

WorkerEventSender::WorkerEventSender (std::shared_ptr<SafeWebsocketDeferredSend::impl> sendHandle)
    : handle (std::move (sendHandle))
{
}

void WorkerEventSender::send (const std::string& text) const
{
    // Every event goes out as a text frame, whatever thread calls it.
    handle->send (text, net::OpCode::text);
}

void WorkerEventSender::sendLoadedEvent() const                       { send (WorkerEvents::encodeLoadedEvent()); }
// The error and latency events use the protocol's own encoders rather than those in WorkerEvents.
void WorkerEventSender::sendErrorEvent (const std::string& text) const { send (encodeErrorMessage (text)); }
void WorkerEventSender::sendEditorClosed() const                      { send (WorkerEvents::encodeEditorClosedEvent()); }
void WorkerEventSender::sendSamplesLatency (int samples) const        { send (encodeSamplesLatencyMessage (samples)); }

void WorkerEventSender::sendEncodedState (std::string_view signedState, bool periodic) const
{
    send (WorkerEvents::encodeStateSavedEvent (signedState, periodic));
}

void WorkerEventSender::sendParameterGesture (const ParameterDescription& parameter) const
{
    send (WorkerEvents::encodeParameterGestureEvent (parameter));
}

void WorkerEventSender::sendKeyEvent (const KeyDescription& key) const
{
    send (WorkerEvents::encodeKeyEvent (key));
}

void WorkerEventSender::sendEditorMoved (std::pair<int, int> position) const
{
    send (WorkerEvents::encodeEditorMovedEvent (position));
}
