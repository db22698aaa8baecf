#pragma once

#include "net/WebSocket.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <memory>

/** The library's per-connection data of the worker's server: the send handle, set when the
    client is admitted and destroyed when its connection closes, which stops every deferred send
    to it. */
struct WorkerConnectionUserData
{
    std::unique_ptr<SafeWebsocketDeferredSend> deferredSend;
};

using WorkerSocket = net::WebSocket<WorkerConnectionUserData>;
