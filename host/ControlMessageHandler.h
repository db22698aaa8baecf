#pragma once

#include "host/ConnectionUserData.h"
#include "host/PluginResolution.h"
#include "protocol/ControlMessages.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class PluginScannerThreadSlot;

/** Carries out the control messages that the host itself serves ("scanPlugins", "listPlugins",
    "startWorker", "setAlwaysOnTop", "resolvePlugin") by handing each to the service it belongs
    to. Every other operation is a worker's. Called on the control server's thread.
*/
class ControlMessageHandler
{
public:
    using SendHandle = std::shared_ptr<SafeWebsocketDeferredSend::impl>;

    /** The services; each is called on the control server's thread and may throw, which
        answers the page {"error": what()}. */
    struct Dependencies
    {
        /** "scanPlugins" or "listPlugins" for the connection with this scan slot and send handle. */
        std::function<void (ClientOp op, std::shared_ptr<PluginScannerThreadSlot> scannerThread, SendHandle send)> startScan;

        /** "startWorker": the page hears of the worker through the send handle. */
        std::function<void (const ClientStartWorkerMessage& request, SendHandle send)> startWorker;

        /** "setAlwaysOnTop". */
        std::function<void (bool alwaysOnTop)> setAlwaysOnTop;

        /** "resolvePlugin": the matching plug-in type, or nothing. */
        std::function<std::optional<ResolvePluginReply> (const ClientResolvePluginMessage& request)> resolvePlugin;
    };

    explicit ControlMessageHandler (Dependencies dependencies);

    ControlMessageHandler (const ControlMessageHandler&) = delete;
    ControlMessageHandler& operator= (const ControlMessageHandler&) = delete;

    /** Carries out one text message of the connection. Throws on failure. */
    void handle (std::string_view message, ControlSocket& socket);

private:
    const Dependencies dependencies;
};
