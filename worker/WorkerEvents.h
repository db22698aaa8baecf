#pragma once

#include "worker/engine/ConnectionWorker.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

/*  The JSON events a worker sends its page about the plug-in, each one text frame, written
    compactly with keys in byte order:

        {"event":"loaded"}                          the plug-in was created and prepared
        {"error": text}                             it could not be created
        {"encodedState": base64, "periodic": bool}  a new signed state
        {"index": int, "name": text}                a parameter change gesture began
        {"keyDescription": text, "keyDown": bool}   a key went down or up in the editor
        {"closed":true}                             the editor's close button was pressed
        {"moved":true,"x": int,"y": int}            the editor window was placed or moved
        {"samplesLatency": int}                     the plug-in's latency changed
*/
namespace WorkerEvents
{

std::string encodeLoadedEvent();
std::string encodeStateSavedEvent (std::string_view signedState, bool periodic);
std::string encodeParameterGestureEvent (const ParameterDescription& parameter);
std::string encodeKeyEvent (const KeyDescription& key);
std::string encodeEditorClosedEvent();
std::string encodeEditorMovedEvent (std::pair<int, int> position);

} // namespace WorkerEvents

/** Sends the events above to one page connection through its send handle, from any thread: on
    the server's thread at once, from others deferred onto its loop; dropped once the connection
    has closed. Copies share the handle; the ConnectionWorker's callbacks each hold one. */
class WorkerEventSender
{
public:
    explicit WorkerEventSender (std::shared_ptr<SafeWebsocketDeferredSend::impl> sendHandle);

    void sendLoadedEvent() const;
    void sendErrorEvent (const std::string& text) const;
    void sendEncodedState (std::string_view signedState, bool periodic) const;
    void sendParameterGesture (const ParameterDescription& parameter) const;
    void sendKeyEvent (const KeyDescription& key) const;
    void sendEditorClosed() const;
    void sendEditorMoved (std::pair<int, int> position) const;
    void sendSamplesLatency (int samples) const;

private:
    void send (const std::string& text) const;

    std::shared_ptr<SafeWebsocketDeferredSend::impl> handle;
};
