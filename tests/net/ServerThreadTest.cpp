/*
 * Tests net::ServerThread, which runs a serve callback on a thread of its own and is given a close
 * callback and a stopped callback. ProbeThread wires these to a real WebSocketServer whose bind
 * step either listens or throws, and records whether bind ran, which thread close ran on and how
 * often stopped was called. The tests check that a throw from the bind step is written to
 * std::cerr and still ends with one stopped call, that a stop requested before start keeps bind
 * from running, and that a stop or the destructor closes a running server on its loop thread
 * before the thread ends.
 */
#include "net/ServerThread.h"
#include "net/WebSocketServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace
{

struct NoUserData
{
};

/** A server whose bind step listens on a free port or throws, on a server thread it owns, and
    which records what the thread asked of it. */
class ProbeThread
{
public:
    enum class Bind { listen, throwText, throwUnknown };

    explicit ProbeThread (Bind bindToUse)
        : bind (bindToUse),
          thread ("Probe server", { [this] (net::EventLoop& loop) { serve (loop); }, [this] { closeServer(); }, [this] { ++stoppedCalls; } })
    {
    }

    ~ProbeThread() { thread.stop(); }

    void start() { thread.start(); }
    void requestStop() { thread.requestStop(); }
    bool waitForThreadToExit (int timeoutMs) { return thread.waitForThreadToExit (timeoutMs); }

    std::atomic<bool> bindCalled { false };
    std::atomic<bool> closedOnLoopThread { false };
    std::atomic<int> stoppedCalls { 0 };
    std::promise<void> listening;

private:
    void serve (net::EventLoop& loop)
    {
        // The server lives on the server thread's stack for the whole of serve; server and
        // currentLoop point at it only while serve runs, for closeServer.
        net::WebSocketServer<NoUserData> serverObject (loop, {});
        server = &serverObject;
        currentLoop = &loop;

        // The bind step is skipped when a stop was requested before start, and the result decides
        // whether the loop runs.
        const auto bound = thread.bindUnlessStopping (loop, [this, &serverObject]
        {
            bindCalled = true;

            if (bind == Bind::throwText)
                throw std::runtime_error ("no port for the probe");

            // An int rather than an exception type, so the thread must fall back to its own text
            // for the log.
            if (bind == Bind::throwUnknown)
                throw 7;

            // A range of only port 0; an empty result means nothing was bound and is turned into a
            // throw.
            if (! serverObject.listen (0, 0).has_value())
                throw std::runtime_error ("the probe could not listen");
        });

        if (bound)
        {
            listening.set_value();
            loop.run();
        }

        // Cleared before the server object goes out of scope at the end of serve.
        server = nullptr;
    }

    void closeServer()
    {
        // Recorded before stopping, so the test can tell which thread close ran on.
        closedOnLoopThread = currentLoop->isLoopThread();
        server->stopAccepting();
    }

    const Bind bind;
    net::WebSocketServer<NoUserData>* server = nullptr;
    net::EventLoop* currentLoop = nullptr;
    net::ServerThread thread;
};

/** Collects what is written to std::cerr while it lives. */
class CerrCapture
{
public:
    // Hands cerr the capture's buffer and keeps the previous one, which the destructor puts back.
    CerrCapture() : previous (std::cerr.rdbuf (text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf (previous); }
    std::string get() const { return text.str(); }

private:
    // Declared before previous, so it is built first: previous's initialiser hands this stream's
    // buffer to cerr.
    std::ostringstream text;
    std::streambuf* previous;
};

TEST (ServerThreadTest, AServerThatThrowsHasItsTextLoggedAndStillReportsTheEnd)
{
    struct Case
    {
        const char* name;
        ProbeThread::Bind bind;
        std::string expected;
    };

    const Case cases[] = {
        { "a standard exception", ProbeThread::Bind::throwText, "no port for the probe\n" },
        { "anything else", ProbeThread::Bind::throwUnknown, std::string (net::ServerThread::unknownExceptionText) + "\n" },
    };

    for (const auto& test : cases)
    {
        SCOPED_TRACE (test.name);
        // Declared before the thread, so cerr is restored only after the thread object is gone.
        CerrCapture cerr;
        ProbeThread thread (test.bind);

        thread.start();
        // The thread ends on its own, because the bind step throws before the loop runs.
        ASSERT_TRUE (thread.waitForThreadToExit (10000));

        EXPECT_EQ (cerr.get(), test.expected);
        EXPECT_EQ (thread.stoppedCalls, 1);
    }
}

TEST (ServerThreadTest, AStopBeforeTheServerBindsMeansItNeverDoes)
{
    ProbeThread thread (ProbeThread::Bind::listen);

    // Stop before start: the thread still runs and stopped is still called, but bind never runs.
    thread.requestStop();
    thread.start();
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    EXPECT_FALSE (thread.bindCalled);
    EXPECT_EQ (thread.stoppedCalls, 1);
}

TEST (ServerThreadTest, AStopClosesARunningServerOnItsLoopThreadAndTheThreadEnds)
{
    ProbeThread thread (ProbeThread::Bind::listen);
    auto listening = thread.listening.get_future();

    thread.start();
    ASSERT_EQ (listening.wait_for (std::chrono::seconds (10)), std::future_status::ready);

    // The stop reaches the server through the close callback, which stops accepting; with no
    // listener and no connection left, the loop ends.
    thread.requestStop();
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    EXPECT_TRUE (thread.closedOnLoopThread);
    EXPECT_EQ (thread.stoppedCalls, 1);
}

TEST (ServerThreadTest, DestroyingItStopsTheServerAndJoinsTheThreadBeforeItReturns)
{
    // Its owner dropped it without a stop: the thread has ended, with every callback, before
    // the destructor returns, so nothing of the owner can be reached afterwards.
    for (const bool started : { true, false })
    {
        SCOPED_TRACE (started ? "running" : "never started");
        std::atomic<int> closed { 0 }, stopped { 0 };
        net::WebSocketServer<NoUserData>* running = nullptr;
        std::promise<void> listening;
        auto listeningNow = listening.get_future();

        {
            net::ServerThread thread ("Dropped server",
                                      { [&] (net::EventLoop& loop)
                                        {
                                            net::WebSocketServer<NoUserData> server (loop, {});
                                            running = &server;
                                            // thread is captured by reference while it is being
                                            // constructed; it is used only once serve runs on the
                                            // started thread.
                                            const auto bound = thread.bindUnlessStopping (loop, [&] { server.listen (0, 0); });
                                            listening.set_value();

                                            if (bound)
                                                loop.run();
                                        },
                                        [&]
                                        {
                                            ++closed;
                                            running->stopAccepting();
                                        },
                                        [&] { ++stopped; } });

            // When never started, the destructor must call neither close nor stopped.
            if (started)
            {
                thread.start();
                ASSERT_EQ (listeningNow.wait_for (std::chrono::seconds (10)), std::future_status::ready);
            }
        }

        // Read after the destructor returned, so the counts include everything the thread did.
        EXPECT_EQ (closed, started ? 1 : 0);
        EXPECT_EQ (stopped, started ? 1 : 0);
    }
}

} // namespace
