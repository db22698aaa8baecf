#include "host/DeridoPluginHost.h"

#include "platform/SecureWipe.h"
#include "worker/protocol/ControlMessages.h"

#include <algorithm>
#include <iostream>

namespace
{
// The page's request holds this many further ticks after it was withdrawn, and a worker in
// front as many after the last one went: a short gap, such as the page handing the focus to
// an editor window, must not let the windows drop behind and come back.
constexpr int alwaysOnTopHoldTicks = 6;
constexpr int foregroundHoldTicks = 4;

/** {"bearerToken":…,"port":…}, compact, keys in byte order. Built by hand into a buffer that
    is wiped, since it carries the token; the token is hexadecimal and needs no escaping. */
platform::SecretString makeStartWorkerReply (std::string_view bearerToken, int port)
{
    std::string text;
    text.reserve (bearerToken.size() + 40);
    text.append ("{\"bearerToken\":\"").append (bearerToken).append ("\",\"port\":").append (std::to_string (port)).append ("}");
    platform::SecretString reply (text);
    platform::secureWipe (text);
    return reply;
}
} // namespace

WorkerSuperprocess::Callbacks DeridoPluginHost::makeWorkerCallbacks (SendHandle send,
                                                                      std::shared_ptr<const platform::SecretString> bearerToken)
{
    WorkerSuperprocess::Callbacks callbacks;

    callbacks.onStarted = [send, bearerToken] (int port)
    {
        const auto reply = makeStartWorkerReply (bearerToken->view(), port);
        send->send (reply.view(), net::OpCode::text);
    };

    callbacks.onStartFailed = [send]
    { send->send (encodeErrorMessage (workerStartFailedError), net::OpCode::text); };

    callbacks.onForegroundChanged = [this] { postToMessageThread ([this] { updateProcessGroupForeground(); }); };
    callbacks.onConnectionLost = [this] (WorkerSuperprocess* lost) { postToMessageThread ([this, lost] { removeWorker (lost); }); };
    callbacks.onTrustQuery = [this] (const std::string_view& key) { trustPrompt->onWorkerTrustQuery (key); };
    callbacks.onKeyboardEnabled = [this] (bool enabled) { postToMessageThread ([this, enabled] { setKeyboardEnabled (enabled); }); };
    return callbacks;
}

void DeridoPluginHost::addWorker (std::unique_ptr<WorkerSuperprocess> worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // It never started, or its loss was reported before it joined the list, so no later report
    // would remove it; the page has had its error reply.
    if (worker->hasLostConnection())
        return;

    workers.push_back (std::move (worker));
    updateProcessGroupForeground();

    for (auto& entry : workers)
        entry->sendKeyboardEnabled (keyboardEnabled);
}

void DeridoPluginHost::removeWorker (WorkerSuperprocess* worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Destroying the handle sends the kill message and closes the pipe; the child ends on it.
    workers.remove_if ([worker] (const auto& entry) { return entry.get() == worker; });
    updateProcessGroupForeground();
}

void DeridoPluginHost::setKeyboardEnabled (bool enabled)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::cerr << "setKeyboardEnabled: " << (enabled ? 1 : 0) << std::endl;

    if (enabled == keyboardEnabled)
        return;

    keyboardEnabled = enabled;

    for (auto& entry : workers)
        entry->sendKeyboardEnabled (keyboardEnabled);
}

void DeridoPluginHost::updateProcessGroupForeground()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::cout << "updateProcessGroupForeground: dAlwaysOnTop = " << (dAlwaysOnTop ? 1 : 0)
              << ", dIsAnyForeground = " << (dIsAnyForeground ? 1 : 0)
              << ", IsAnyProcessWindowForeground = " << (IsAnyProcessWindowForeground ? 1 : 0)
              << ", numSuperprocs = " << workers.size() << std::endl;

    const bool shouldStayOnTop = dIsAnyForeground || dAlwaysOnTop;

    for (auto& entry : workers)
        entry->sendShouldStayOnTop (shouldStayOnTop);
}

void DeridoPluginHost::timerCallback()
{
    // Both states move on every tick; the workers hear of it at most once per tick.
    const bool alwaysOnTopChanged = updateAlwaysOnTopState();
    const bool foregroundChanged = updateAnyForegroundState();

    if (alwaysOnTopChanged || foregroundChanged)
        updateProcessGroupForeground();

    // A panel that restarts takes an X11 tray icon with it; the timer that runs anyway notices.
    if (trayMenu != nullptr)
        trayMenu->followSystemTray();
}

bool DeridoPluginHost::updateAlwaysOnTopState()
{
    if (alwaysOnTopRequested)
    {
        alwaysOnTopReleaseTicks = 0;
        return ! dAlwaysOnTop.exchange (true);
    }

    if (dAlwaysOnTop && alwaysOnTopReleaseTicks++ >= alwaysOnTopHoldTicks)
    {
        dAlwaysOnTop = false;
        return true;
    }

    return false;
}

bool DeridoPluginHost::updateAnyForegroundState()
{
    const bool anyInFront = std::any_of (workers.begin(), workers.end(), [] (const auto& entry) { return entry->isForeground(); });

    if (anyInFront)
    {
        foregroundReleaseTicks = 0;
        return ! dIsAnyForeground.exchange (true);
    }

    if (dIsAnyForeground && foregroundReleaseTicks++ >= foregroundHoldTicks)
    {
        dIsAnyForeground = false;
        return true;
    }

    return false;
}
