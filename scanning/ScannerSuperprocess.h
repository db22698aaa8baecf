#pragma once

#include "process/ChildProcessCoordinator.h"
#include "scanning/ScanMessages.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

/** The host side of one scanner child: launches it, hands it one scan request at a time and
    waits for its reply. Used by one pool thread at a time (CustomPluginScanner keeps one per
    thread); the pipe's callbacks arrive on the pipe's own threads and on the message thread.

    Destroying it ends the child (the kill message) before anything else goes, so no callback
    can reach a half-destroyed object. */
class ScannerSuperprocess final
{
public:
    enum class Outcome
    {
        answered,   // a reply came (also when the loss of the child came with it)
        notSent,    // the child had gone, or never came, before the request was written
        lost,       // the child went while the request was open, without a reply
        failed,     // the child sent a reply beyond bounds, or did not answer in time
        stopped,    // the caller asked to stop waiting
    };

    struct Exchange
    {
        Outcome outcome = Outcome::failed;
        std::unique_ptr<juce::XmlElement> reply;   // null unless answered with XML
    };

    using LaunchFailure = ChildProcessCoordinator::LaunchFailure;
    using LaunchResult = ChildProcessCoordinator::LaunchResult;

    ScannerSuperprocess();

    /** Ends the child: it gets the kill message, and is killed when it is busy with a request
        that was never answered (a plug-in that hangs would keep it alive) or has not ended
        within a second. Returns once the child has ended. */
    ~ScannerSuperprocess();

    /** Starts the child for the architecture. A child that does not start also shows as
        notSent to the next exchange. */
    LaunchResult launch (const juce::File& executable, const juce::String& architecture);

    /** True once the pipe to the child has been reported lost. */
    bool hasLostConnection();

    /** Sends the request and waits for the reply in slices of 50 ms, checking shouldStop before
        each slice. Whatever an earlier request left behind (a late reply, a loss noticed while
        the child sat idle) is cleared first, so it can never be blamed on this request; a child
        that was already lost is not asked at all (notSent). More than timeLimit after the
        request was sent the result is failed, even if a reply is taken at that moment. */
    Exchange exchange (const juce::MemoryBlock& request,
                       std::chrono::nanoseconds timeLimit,
                       const std::function<bool()>& shouldStop);

    ScannerSuperprocess (const ScannerSuperprocess&) = delete;
    ScannerSuperprocess& operator= (const ScannerSuperprocess&) = delete;

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message);
    void handleConnectionLost();

    std::mutex mutex;
    std::condition_variable condition;
    std::unique_ptr<juce::XmlElement> reply;
    bool connectionLost = false;
    bool replyReceived = false;
    bool replyRefused = false;
    std::atomic<bool> requestOpen { false };   // a request was sent and not answered

    /** The pipe, whose threads call the two handlers above; its child is ended in the
        destructor's body, before any member they reach goes. */
    ChildProcessCoordinator child;
};
