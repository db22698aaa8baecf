#pragma once

#include "platform/SecretString.h"
#include "scanning/ChildProcessCoordinator.h"

#include <atomic>
#include <functional>

/** The command-line id of worker children. */
inline constexpr const char* workerCommandLineId = "quorvelbridgeworker";

/** The host side of one worker child: its launch with the start-up message, and the pipe.
    Owned by the host's worker list.

    The pipe's callbacks arrive on the pipe's own threads, or on the message thread when the
    child stopped answering pings. Destroying the handle ends the child (the kill message)
    before its callbacks go, so no message or loss report can reach a half-destroyed handle. */
class WorkerSuperprocess : private ChildProcessCoordinator
{
public:
    static constexpr int pingTimeoutMs = 8000;

    /** onConnectionLost: called with this handle when the child's pipe is lost, on the pipe's
        thread or the message thread; not when the handle itself ends the child. */
    explicit WorkerSuperprocess (std::function<void (WorkerSuperprocess*)> onConnectionLost);
    ~WorkerSuperprocess() override;

    /** Starts the child for the architecture and sends it its start-up message. The launch
        waits until the child opens its pipe, up to the ping time-out when it never does, so
        call it on a thread that may wait: never the control server's or the message thread. */
    void launch (const juce::File& executable, const juce::String& architecture, const platform::SecretString& startupMessage);

    /** True once the pipe was reported lost. */
    bool hasLostConnection() const noexcept { return connectionLost; }

    WorkerSuperprocess (const WorkerSuperprocess&) = delete;
    WorkerSuperprocess& operator= (const WorkerSuperprocess&) = delete;

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message) override;
    void handleConnectionLost() override;

    std::function<void (WorkerSuperprocess*)> onConnectionLost;
    std::atomic<bool> connectionLost { false };
    std::atomic<bool> ending { false };
};
