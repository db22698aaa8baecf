/*
 * Runs the built program as a scanner child and talks to it over its pipe, with no scan thread in
 * between. ScannerChild queues each reply as text from the coordinator's callback. nextReply hands
 * the replies out in arrival order, waiting on a condition variable. The test checks that an empty
 * message gets no reply and that each scan request gets exactly one XML reply with the expected
 * number of types. It also checks that the child exits normally with status 0 once
 * killWorkerProcess lets it go.
 */
#include "process/ChildProcessCoordinator.h"
#include "scanning/ScanMessages.h"
#include "scanning/ScannerSuperprocess.h"

#include "support/Fixtures.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace
{
using namespace std::chrono_literals;

/** The real program as a scanner child, asked directly over its pipe. */
class ScannerChild final
{
public:
    ScannerChild() : child ({ [this] (const juce::MemoryBlock& message) { handleMessageFromWorker (message); }, {} }) {}

    // Ends the child before this object's members go, so no callback can reach them.
    ~ScannerChild() { child.killWorkerProcess(); }

    bool launch() { return child.launchWorkerProcess (juce::File (DERIDO_EXECUTABLE), scannerCommandLineId, 0, "native"); }

    bool ask (const juce::MemoryBlock& request) { return child.sendMessageToWorker (request); }

    /** The next reply's text; nothing when none comes in time. */
    std::optional<juce::String> nextReply (std::chrono::milliseconds timeout)
    {
        std::unique_lock lock (mutex);

        // The predicate covers spurious wake-ups and replies that arrived before the wait began.
        if (! arrived.wait_for (lock, timeout, [this] { return ! replies.empty(); }))
            return std::nullopt;

        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }

    std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const { return child.getChildExitWatch(); }
    void killWorkerProcess() { child.killWorkerProcess(); }

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message)
    {
        {
            const std::lock_guard lock (mutex);
            // The callback can run on a different thread from nextReply, so the queue is changed
            // only under the mutex. The notify comes after the lock is dropped, and the waiter
            // rechecks the queue.
            replies.push_back (juce::String::fromUTF8 (static_cast<const char*> (message.getData()), (int) message.getSize()));
        }

        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<juce::String> replies;
    ChildProcessCoordinator child;
};

int countTypes (const juce::String& reply)
{
    const auto xml = juce::parseXML (reply);
    // Returns -1 for a reply that is not a LIST element, so an unreadable reply cannot pass as
    // zero types.
    return xml != nullptr && xml->hasTagName ("LIST") ? xml->getNumChildElements() : -1;
}

TEST (PluginScannerSubprocess, AnswersEachRequestOnceAndEndsWithStatusZeroWhenItsHostLetsGo)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ScannerChild child;
    ASSERT_TRUE (child.launch());

    // An empty message is no request.
    ASSERT_TRUE (child.ask ({}));
    // No reply within 300 ms is taken to mean the empty message was ignored.
    EXPECT_FALSE (child.nextReply (300ms).has_value());

    struct Case
    {
        const char* name;
        ScanRequest request;
        int types;
    };

    const Case cases[] = {
        { "a shell with two types", { "VST", fixtures::shellPairVst2().string() }, 2 },
        { "the gain plug-in", { "VST3", fixtures::gainVst3().string() }, 1 },
        { "a file without plug-ins", { "VST", fixtures::noEntryVst2().string() }, 0 },
        { "a format the child does not have", { "AudioUnit", "AudioUnit:Effects/aufx,abcd,Qvtf" }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (child.ask (writeScanRequest (c.request)));
        const auto reply = child.nextReply (20s);
        ASSERT_TRUE (reply.has_value());
        EXPECT_TRUE (reply->startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
        EXPECT_EQ (countTypes (*reply), c.types) << *reply;
        // A short wait after each reply catches a child that answers one request twice.
        EXPECT_FALSE (child.nextReply (100ms).has_value()) << "a second reply";
    }

    const auto exitWatch = child.getChildExitWatch();
    child.killWorkerProcess();

    const auto end = exitWatch->waitForEnd (10000);
    ASSERT_TRUE (end.has_value());
    EXPECT_TRUE (end->exitedNormally());
    EXPECT_EQ (end->exitStatus, 0);
}
} // namespace
