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

/** A server thread whose bind step listens on a free port or throws, and which records what
    the base class asked of it. */
class ProbeThread : public net::ServerThread
{
public:
    enum class Bind { listen, throwText, throwUnknown };

    explicit ProbeThread (Bind bindToUse) : net::ServerThread ("Probe server"), bind (bindToUse) {}

    ~ProbeThread() override
    {
        requestStop();
        waitForThreadToExit (10000);
    }

    std::atomic<bool> bindCalled { false };
    std::atomic<bool> closedOnLoopThread { false };
    std::atomic<int> stoppedCalls { 0 };
    std::promise<void> listening;

private:
    void serve (net::EventLoop& loop) override
    {
        net::WebSocketServer<NoUserData> serverObject (loop, {});
        server = &serverObject;
        currentLoop = &loop;

        const auto bound = bindUnlessStopping (loop, [this, &serverObject]
        {
            bindCalled = true;

            if (bind == Bind::throwText)
                throw std::runtime_error ("no port for the probe");

            if (bind == Bind::throwUnknown)
                throw 7;

            if (! serverObject.listen (0, 0).has_value())
                throw std::runtime_error ("the probe could not listen");
        });

        if (bound)
        {
            listening.set_value();
            loop.run();
        }

        server = nullptr;
    }

    void closeServer() override
    {
        closedOnLoopThread = currentLoop->isLoopThread();
        server->stopAccepting();
    }

    void serverStopped() override { ++stoppedCalls; }

    const Bind bind;
    net::WebSocketServer<NoUserData>* server = nullptr;
    net::EventLoop* currentLoop = nullptr;
};

/** Collects what is written to std::cerr while it lives. */
class CerrCapture
{
public:
    CerrCapture() : previous (std::cerr.rdbuf (text.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf (previous); }
    std::string get() const { return text.str(); }

private:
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
        CerrCapture cerr;
        ProbeThread thread (test.bind);

        thread.start();
        ASSERT_TRUE (thread.waitForThreadToExit (10000));

        EXPECT_EQ (cerr.get(), test.expected);
        EXPECT_EQ (thread.stoppedCalls, 1);
    }
}

TEST (ServerThreadTest, AStopBeforeTheServerBindsMeansItNeverDoes)
{
    ProbeThread thread (ProbeThread::Bind::listen);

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

    thread.requestStop();
    ASSERT_TRUE (thread.waitForThreadToExit (10000));

    EXPECT_TRUE (thread.closedOnLoopThread);
    EXPECT_EQ (thread.stoppedCalls, 1);
}

} // namespace
