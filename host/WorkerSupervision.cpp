#include "host/WorkerSupervision.h"

#include "host/BearerToken.h"
#include "host/WorkerStartup.h"
#include "platform/Diagnostics.h"
#include "platform/SecureWipe.h"

#include <algorithm>

namespace
{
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

WorkerSupervision::WorkerSupervision (Dependencies dependenciesToUse)
    : dependencies (dependenciesToUse),
      postToMessageThread (dependenciesToUse.postToMessageThread)
{
}

WorkerSupervision::~WorkerSupervision()
{
    // In this order, whatever the order of the members: a launch under way may still hand a
    // worker on, and every worker's pipe threads reach this object.
    launcher.stop();
    workers.clear();
}

void WorkerSupervision::startWorker (const ClientStartWorkerMessage& request, SendHandle send)
{
    checkWorkerStartRequest (request, dependencies.architectures);

    const auto token = std::make_shared<const platform::SecretString> (makeBearerToken());
    auto worker = std::make_unique<WorkerSuperprocess> (makeWorkerCallbacks (std::move (send), token));

    launcher.launch (std::move (worker),
                     juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                     juce::String (request.architecture),
                     makeWorkerStartupMessage (request, token->view(), dependencies.signingKeySeed),
                     [this, post = postToMessageThread.poster()] (std::unique_ptr<WorkerSuperprocess> launched)
                     { post ([this, launched = std::move (launched)]() mutable { addWorker (std::move (launched)); }); });
}

WorkerSuperprocess::Callbacks WorkerSupervision::makeWorkerCallbacks (SendHandle send,
                                                                       std::shared_ptr<const platform::SecretString> bearerToken)
{
    // A worker's pipe threads may outlive this object while its handle waits in a task: they
    // touch nothing of it, and the tasks they post reach it only while it lives.
    const auto post = postToMessageThread.poster();

    return {
        .onStarted = [send, bearerToken] (int port)
        {
            const auto reply = makeStartWorkerReply (bearerToken->view(), port);
            send->send (reply.view(), net::OpCode::text);
        },
        .onForegroundChanged = [this, post] { post ([this] { dependencies.onWorkersChanged(); }); },
        .onConnectionLost = [this, post] (WorkerSuperprocess* lost) { post ([this, lost] { removeWorker (lost); }); },
        .onTrustQuery = dependencies.onTrustQuery,
        .onKeyboardEnabled = [this, post] (bool enabled) { post ([this, enabled] { setKeyboardEnabled (enabled); }); },
        .onStartFailed = [send] { send->send (encodeErrorMessage (workerStartFailedError), net::OpCode::text); },
    };
}

void WorkerSupervision::addWorker (std::unique_ptr<WorkerSuperprocess> worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // It never started, or its loss was reported before it joined the list, so no later report
    // would remove it; the page has had its error reply.
    if (worker->hasLostConnection())
        return;

    workers.push_back (std::move (worker));
    dependencies.onWorkersChanged();

    for (auto& entry : workers)
        entry->sendKeyboardEnabled (keyboardEnabled);
}

void WorkerSupervision::removeWorker (WorkerSuperprocess* worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Destroying the handle sends the kill message and closes the pipe; the child ends on it.
    workers.remove_if ([worker] (const auto& entry) { return entry.get() == worker; });
    dependencies.onWorkersChanged();
}

void WorkerSupervision::setKeyboardEnabled (bool enabled)
{
    JUCE_ASSERT_MESSAGE_THREAD

    platform::logLine ("setKeyboardEnabled: ", enabled ? 1 : 0);

    if (enabled == keyboardEnabled)
        return;

    keyboardEnabled = enabled;

    for (auto& entry : workers)
        entry->sendKeyboardEnabled (keyboardEnabled);
}

void WorkerSupervision::sendTrustResolution (const juce::XmlElement& trustStore)
{
    for (auto& entry : workers)
        entry->sendTrustResolution (&trustStore);
}

bool WorkerSupervision::isAnyInFront() const
{
    return std::any_of (workers.begin(), workers.end(), [] (const auto& entry) { return entry->isForeground(); });
}

void WorkerSupervision::sendShouldStayOnTop (bool shouldStayOnTop)
{
    for (auto& entry : workers)
        entry->sendShouldStayOnTop (shouldStayOnTop);
}
