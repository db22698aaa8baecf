#pragma once

#include "host/ForegroundCoordination.h"
#include "host/GuardedPost.h"
#include "host/MessageThreadTasks.h"
#include "host/WorkerLauncher.h"
#include "host/WorkerSuperprocess.h"
#include "platform/SecretString.h"
#include "protocol/ControlMessages.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

/** The host's workers: launches one for each "startWorker", keeps those that run in a list,
    drops one whose pipe is lost, relays the keyboard state, and sends every worker the host's
    messages. Message thread, but for startWorker (control server thread).
*/
class WorkerSupervision final : public ForegroundCoordination::Workers
{
public:
    using SendHandle = std::shared_ptr<SafeWebsocketDeferredSend::impl>;

    struct Dependencies
    {
        /** Any thread: runs a task on the message thread after those posted before it. */
        MessageThreadTasks::Post postToMessageThread;

        /** Message thread: a worker joined or left, or reported whether its window is in front;
            every worker is due the foreground state. */
        std::function<void()> onWorkersChanged;

        /** Pipe thread of a worker: the key of the worker's trust query. */
        std::function<void (std::string_view key)> onTrustQuery;

        /** The host's seed, which every worker receives in its start-up message; set before
            the first start and outlives this object. */
        const std::string& signingKeySeed;

        /** The architecture names that workers can be started under. */
        std::list<std::string> architectures;
    };

    explicit WorkerSupervision (Dependencies dependencies);

    /** Ends the launches under way and every worker before anything their threads reach goes. */
    ~WorkerSupervision() override;

    WorkerSupervision (const WorkerSupervision&) = delete;
    WorkerSupervision& operator= (const WorkerSupervision&) = delete;

    /** Control server thread: refuses a request no worker could serve (throws with the text of
        the page's error reply), otherwise queues the worker's launch and returns at once. */
    void startWorker (const ClientStartWorkerMessage& request, SendHandle send);

    /** Message thread: takes a launched worker into the list (a worker whose pipe is already
        gone is dropped at once), and drops one whose pipe was lost. Both then tell every worker
        the foreground state; a new worker also brings the keyboard state to all. */
    void addWorker (std::unique_ptr<WorkerSuperprocess> worker);
    void removeWorker (WorkerSuperprocess* worker);

    /** The callbacks of a worker that startWorker launches: the page gets {"bearerToken",
        "port"} through the send handle once the worker listens, or an error reply when the
        worker ends before that; the other reports reach this object and its dependencies. */
    WorkerSuperprocess::Callbacks makeWorkerCallbacks (SendHandle send, std::shared_ptr<const platform::SecretString> bearerToken);

    /** Message thread: a worker's keyboard request; relayed to every worker when it changes. */
    void setKeyboardEnabled (bool enabled);

    /** Message thread: sends every worker the trust store. */
    void sendTrustResolution (const juce::XmlElement& trustStore);

    // ForegroundCoordination::Workers, message thread
    bool isAnyInFront() const override;
    std::size_t getNumWorkers() const override { return workers.size(); }
    void sendShouldStayOnTop (bool shouldStayOnTop) override;

private:
    const Dependencies dependencies;

    /** The launcher's and the workers' tasks reach this object through it only while it lives. */
    const GuardedPost postToMessageThread;

    std::list<std::unique_ptr<WorkerSuperprocess>> workers;   // message thread only
    bool keyboardEnabled = true;

    /** Stopped in the destructor's body, before the list goes. */
    WorkerLauncher launcher;
};
