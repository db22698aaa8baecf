#include "worker/WorkerSubprocess.h"

#include "platform/Diagnostics.h"
#include "platform/SecureWipe.h"
#include "process/FastExit.h"
#include "protocol/WorkerPipeMessages.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

using namespace WorkerPipeMessages;

WorkerSubprocess::WorkerSubprocess (const juce::PropertySet& settingsToRead,
                                    std::unique_ptr<platform::ForegroundProcess> foregroundProcessToUse,
                                    WebsocketThread::Options serverOptionsToUse,
                                    Clock::duration watchdogTimeoutToUse)
    : settings (settingsToRead),
      foregroundProcess (std::move (foregroundProcessToUse)),
      serverOptions (std::move (serverOptionsToUse)),
      watchdogTimeout (watchdogTimeoutToUse)
{
}

WorkerSubprocess::~WorkerSubprocess()
{
    // No host message or loss report may reach this object while it goes.
    hostPipe.disconnect();
    stopTimer();
    cancelPendingUpdate();

    std::unique_ptr<WebsocketThread> server;

    {
        const std::scoped_lock lock { serverMutex };
        quitting = true;
        server = std::move (websocketThread);
    }

    if (server != nullptr)
    {
        server->requestStop();

        if (! server->waitForThreadToExit (serverStopTimeoutMs))
            fastExit();
    }
}

//==============================================================================
void WorkerSubprocess::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    try
    {
        dispatch (message);
    }
    catch (const std::exception& error)
    {
        // A host that sends what the worker cannot take is treated like a host that is gone.
        platform::logLine (error.what());
        requestQuit();
    }
    catch (...)
    {
        requestQuit();
    }

    // The start-up message carries the bearer token and the signing-key seed. The framework
    // frees this buffer, which it owns and does not use again, once the call returns.
    platform::secureWipe (const_cast<void*> (message.getData()), message.getSize());
}

void WorkerSubprocess::dispatch (const juce::MemoryBlock& message)
{
    auto element = parseHostMessage (message);
    const auto& tag = element->getTagName();

    if (tag == startupTag)
    {
        startup (std::move (element));
        return;
    }

    const std::scoped_lock lock { serverMutex };

    // Before the start-up there is nothing to relay to; during the quit the server is gone.
    if (quitting || websocketThread == nullptr)
        return;

    if (tag == shouldStayOnTopTag)
        websocketThread->setStayOnTop (readValueAttribute (*element));
    else if (tag == keyboardEnabledTag)
        websocketThread->setKeyboardEnabled (readValueAttribute (*element));
    else if (tag == trustResolutionTag)
    {
        if (const auto* trustStore = element->getFirstChildElement())
            websocketThread->applyTrustResolution (*trustStore);
    }
}

void WorkerSubprocess::startup (std::unique_ptr<juce::XmlElement> message)
{
    const std::scoped_lock lock { serverMutex };

    if (started)
        throw std::runtime_error (reinitialisationText);

    started = true;

    if (quitting)
        return;

    auto values = readWorkerStartup (*message);
    message.reset();

    websocketThread = std::make_unique<WebsocketThread> (std::move (values), settings, makeServerCallbacks(), serverOptions);

    // Armed and running before the server thread exists: a client admitted at once must find
    // the watchdog armed to disarm it, and a server that stops at once must find the timer
    // running for the quit to stop.
    startTime = Clock::now();
    watchdogArmed = true;
    startTimer (timerPeriodMs);

    if (websocketThread->start() == platform::RealtimeThreadStart::failed)
    {
        platform::logLine ("The worker's server thread could not be started");
        requestQuit();
    }
}

WebsocketThread::Callbacks WorkerSubprocess::makeServerCallbacks()
{
    // The server that calls these, and the engine it hands some to, are this object's own: the
    // quit and the destructor stop the server's thread and destroy it before anything else goes.
    WebsocketThread::Callbacks callbacks;
    callbacks.onListening = [this] (int port) { sendToHost (makeStartedMessage (port)); };
    callbacks.onClientAccepted = [this] { watchdogArmed = false; };
    callbacks.onStopped = [this] { requestQuit(); };
    callbacks.onTrustQuery = [this] (const std::string_view& publicKey) { sendToHost (makeTrustQueryMessage (publicKey)); };
    callbacks.onForegroundChanged = [this] (bool isInFront) { sendForegroundChanged (isInFront); };
    callbacks.onKeyboardEnabledRequest = [this] (bool isEnabled) { sendToHost (makeKeyboardEnabledRequestMessage (isEnabled)); };
    callbacks.onBlockOverdue = []
    {
        // The server thread is stuck in the plug-in, so no orderly quit can run: the process ends
        // here, as after a crash, and the host sees its pipe close.
        static constexpr char text[] = "An audio block did not return from the plug-in in time; the worker ends\n";
        [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, sizeof (text) - 1);
        std::_Exit (1);
    };
    return callbacks;
}

void WorkerSubprocess::handleConnectionLost()
{
    requestQuit();
}

//==============================================================================
void WorkerSubprocess::timerCallback()
{
    if (watchdogArmed && Clock::now() - startTime.load() > watchdogTimeout)
        requestQuit();

    sendForegroundChanged (foregroundProcess->isThisProcessInFront());
}

void WorkerSubprocess::sendForegroundChanged (bool isInFront)
{
    auto previous = lastForeground.load();

    // The timer and the engine both report; the exchange lets only one of them report a change.
    if (previous != isInFront && lastForeground.compare_exchange_strong (previous, isInFront))
        sendToHost (makeForegroundChangedMessage (isInFront));
}

void WorkerSubprocess::sendToHost (const juce::MemoryBlock& message)
{
    // Without a pipe there is no host to tell; the message is dropped.
    hostPipe.sendMessageToCoordinator (message);
}

//==============================================================================
void WorkerSubprocess::handleAsyncUpdate()
{
    std::unique_ptr<WebsocketThread> server;

    {
        const std::scoped_lock lock { serverMutex };

        if (quitting)
            return;

        quitting = true;
        server = std::move (websocketThread);
    }

    stopTimer();

    if (server != nullptr)
    {
        server->requestStop();

        // A thread stuck in a plug-in can be stopped by nothing: end the process at once.
        if (! server->waitForThreadToExit (serverStopTimeoutMs))
            fastExit();

        server.reset();
    }

    // The server, the engine and the plug-in are gone, and a worker keeps nothing else worth an
    // orderly shutdown. Returning to the framework's would destroy this object while JUCE's pipe
    // thread, which only its own base class stops, can still call into it with a host message:
    // so the process ends here, as it does when the server will not stop.
    // Our own lines leave whole and flushed; what JUCE or a plug-in wrote to the streams itself
    // may still sit in their buffers, which the fast exit would drop.
    std::cout.flush();
    std::cerr.flush();
    fastExit();
}
