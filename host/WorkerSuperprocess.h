#pragma once

#include "platform/SecretString.h"
#include "process/ChildProcessCoordinator.h"

#include <atomic>
#include <functional>
#include <string_view>

/** The page's answer to "startWorker" when the worker ended before it could serve. */
inline constexpr const char* workerStartFailedError = "Worker process failed to start";

/** The host side of one worker child: its launch with the start-up message, the pipe, the
    worker's four reports and the host's three messages to it. Owned by the host's worker list.

    The pipe's callbacks arrive on the pipe's own threads, or on the message thread when the
    child stopped answering pings. Destroying the handle ends the child (the kill message)
    before its callbacks go, so no message or loss report can reach a half-destroyed handle. */
class WorkerSuperprocess
{
public:
    /** What the worker reports. None of them may destroy the handle. */
    struct Callbacks
    {
        /** Pipe thread: the worker's first report of a port it listens on. Released after its
            one call. */
        std::function<void (int port)> onStarted;

        /** Pipe thread: the worker reported whether it is in front (see isForeground()). */
        std::function<void()> onForegroundChanged;

        /** Pipe thread, or message thread when the worker stopped answering pings: the pipe is
            lost. Not called when the handle itself ends the child. */
        std::function<void (WorkerSuperprocess*)> onConnectionLost;

        /** Pipe thread: the worker met a state signer it does not know. The key's bytes as
            decoded from the message, whatever their number. */
        std::function<void (const std::string_view&)> onTrustQuery;

        /** Pipe thread: the worker asks for the keyboard to be enabled or not. */
        std::function<void (bool)> onKeyboardEnabled;

        /** The worker ended without ever reporting a port: on the launching thread when it
            could not be started or never took its start-up message, otherwise right before
            onConnectionLost. At most one of onStarted and onStartFailed is ever called, once. */
        std::function<void()> onStartFailed;
    };

    explicit WorkerSuperprocess (Callbacks callbacks);
    virtual ~WorkerSuperprocess();

    /** Starts the child for the architecture and sends it its start-up message. The launch
        waits until the child opens its pipe, up to the ping time-out when it never does, so
        call it on a thread that may wait: never the control server's or the message thread.
        A worker that could not be started, or did not take its start-up message, is ended
        and counts as lost at once. */
    void launch (const juce::File& executable, const juce::String& architecture, const platform::SecretString& startupMessage);

    /** True once the pipe was reported lost, or the launch failed. */
    bool hasLostConnection() const noexcept { return connectionLost; }

    /** The worker's last report of whether it is the frontmost process; false until it reports. */
    bool isForeground() const noexcept { return foreground; }

    /** Messages to the worker; any thread. Nothing is sent without a connection, and a write
        to a worker that has ended fails at once. */
    void sendShouldStayOnTop (bool shouldStayOnTop);
    void sendKeyboardEnabled (bool enabled);

    /** Sends "TrustResolution" holding a copy of the trust store's XML. */
    void sendTrustResolution (const juce::XmlElement* trustStoreXml);

    /** Reads one message from the worker and calls the callback it asks for. Messages that are
        not XML, other tags and reports missing what they need are ignored. Called by the pipe. */
    void handleMessageFromWorker (const juce::MemoryBlock& message);

    /** Called by the pipe when it is lost. */
    void handleConnectionLost();

    WorkerSuperprocess (const WorkerSuperprocess&) = delete;
    WorkerSuperprocess& operator= (const WorkerSuperprocess&) = delete;

protected:
    /** Where every message to the worker goes: the pipe. Tests put a recorder in its place. */
    virtual void sendToWorker (const juce::MemoryBlock& message);

private:
    void reportStarted (int port);
    void reportStartFailed();

    Callbacks callbacks;
    std::atomic<bool> foreground { false };
    std::atomic<bool> startReported { false };
    std::atomic<bool> connectionLost { false };
    std::atomic<bool> ending { false };

    /** The pipe, whose threads call the two handlers above; its child is ended in the
        destructor's body, before any member they reach goes. */
    ChildProcessCoordinator child;
};
