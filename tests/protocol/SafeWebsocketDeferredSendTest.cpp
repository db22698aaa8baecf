/*
 * Tests the handle that lets any thread send on a WebSocket connection whose socket lives on the
 * server's loop thread. The open handler builds a SafeWebsocketDeferredSendT in the connection's
 * user data and publishes its shared impl through a promise; the close handler fulfils another.
 * Tests send from producer threads, from the loop itself, after the close, and with a task queued
 * just ahead of the close. They check per-thread order, immediate buffering on the loop thread,
 * and that late sends are dropped. The last test uses a fixed-capacity lock-free ring to show that
 * a producer waiting for room does not stall the close.
 */
#include "net/LockFreeDeferQueue.h"
#include "protocol/SafeWebsocketDeferredSend.h"
#include "support/ServerThread.h"
#include "support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace
{

using namespace std::chrono_literals;

struct ConnectionData
{
    // Owns the sender for the socket's lifetime, while the impl handed out is shared and can
    // outlive it.
    std::unique_ptr<SafeWebsocketDeferredSend> deferredSend;
};

using TestServer = support::ServerThread<ConnectionData>;
using Socket = TestServer::Socket;

/** A server whose connections get a send handle at open, published to the test. */
class SafeWebsocketDeferredSendTest : public ::testing::Test
{
protected:
    std::unique_ptr<TestServer> startServer (std::unique_ptr<net::DeferQueue> queue = nullptr)
    {
        TestServer::Server::Handlers handlers {
            .upgrade = [] (const net::UpgradeRequest&) { return net::UpgradeDecision::accept(); },
            .open = [this] (Socket* socket)
            {
                auto& data = *socket->getUserData();
                data.deferredSend = std::make_unique<SafeWebsocketDeferredSendT<Socket>> (socket);
                openSocket = socket;
                // A promise accepts only one value, so each test opens exactly one connection.
                opened.set_value (data.deferredSend->handle());
            },
            .close = [this] (Socket*, int, std::string_view) { closed.set_value(); },
        };
        return std::make_unique<TestServer> (std::move (handlers), net::ServerSettings {}, std::move (queue));
    }

    std::shared_ptr<SafeWebsocketDeferredSend::impl> waitForHandle()
    {
        auto future = opened.get_future();
        EXPECT_EQ (future.wait_for (5s), std::future_status::ready);
        return future.get();
    }

    bool waitForClose() { return closed.get_future().wait_for (5s) == std::future_status::ready; }

    std::promise<std::shared_ptr<SafeWebsocketDeferredSend::impl>> opened;
    std::promise<void> closed;
    Socket* openSocket = nullptr;  // loop thread only
};

// Order holds per thread only; the 4 × 250 = 1000 messages from different threads interleave
// freely.
TEST_F (SafeWebsocketDeferredSendTest, SendsFromOtherThreadsArriveInTheOrderEachThreadMadeThem)
{
    auto server = startServer();
    support::WebSocketTestClient client (server->getPort());
    auto handle = waitForHandle();

    constexpr int threads = 4;
    constexpr int messagesPerThread = 250;
    std::vector<std::thread> producers;

    for (int t = 0; t < threads; ++t)
        producers.emplace_back ([handle, t]
        {
            for (int i = 0; i < messagesPerThread; ++i)
            {
                std::string message = std::to_string (t) + ":" + std::to_string (i);
                handle->send (message, i % 2 == 0 ? net::OpCode::text : net::OpCode::binary);
                message.assign ("overwritten at once");  // the handle took its own copy
            }
        });

    for (auto& producer : producers)
        producer.join();

    // Missing threads default to 0, so each index must equal the count already seen from its
    // thread, e.g. "2:0" and then "2:1".
    std::map<int, int> nextOfThread;

    for (int n = 0; n < threads * messagesPerThread; ++n)
    {
        const auto message = client.read();
        const auto colon = message.data.find (':');
        const int t = std::stoi (message.data.substr (0, colon));
        const int i = std::stoi (message.data.substr (colon + 1));
        EXPECT_EQ (i, nextOfThread[t]++) << "thread " << t;
        // Even indices were sent as text and odd ones as binary.
        EXPECT_EQ (message.isText, i % 2 == 0);
    }
}

TEST_F (SafeWebsocketDeferredSendTest, ASendOnTheLoopThreadIsQueuedOnTheSocketAtOnce)
{
    auto server = startServer();
    support::WebSocketTestClient client (server->getPort());
    auto handle = waitForHandle();

    std::size_t queuedRightAfterSend = 0;
    ASSERT_TRUE (server->runOnLoop ([&]
    {
        handle->send ("direct", net::OpCode::text);
        queuedRightAfterSend = openSocket->getBufferedAmount();
    }));

    // Six is the length of "direct", so on the loop thread the send reached the socket's buffer
    // within the same call instead of being deferred.
    EXPECT_EQ (queuedRightAfterSend, 6u);
    EXPECT_EQ (client.readText(), "direct");
}

TEST_F (SafeWebsocketDeferredSendTest, SendsAfterTheCloseAreDroppedOnEveryThread)
{
    auto server = startServer();
    // The client closes and is destroyed here, leaving only the returned handle.
    auto handle = [&]
    {
        support::WebSocketTestClient client (server->getPort());
        auto h = waitForHandle();
        client.close();
        return h;
    }();

    ASSERT_TRUE (waitForClose());

    // The handle outlives its connection: sends go nowhere, from any thread, without harm.
    handle->send ("from another thread", net::OpCode::text);
    ASSERT_TRUE (server->runOnLoop ([&] { handle->send ("from the loop", net::OpCode::text); }));
    EXPECT_TRUE (server->stop());
    // The loop has stopped, so nothing could run a deferred send; it must still return harmlessly.
    handle->send ("after the loop ended", net::OpCode::binary);
}

TEST_F (SafeWebsocketDeferredSendTest, ASendDeferredJustBeforeTheCloseIsDroppedWhenItRuns)
{
    auto server = startServer();
    support::WebSocketTestClient client (server->getPort());
    auto handle = waitForHandle();

    // The task outlives this function's locals by a moment: it shares what it waits on.
    auto started = std::make_shared<std::promise<void>>();
    std::promise<void> sent;
    std::shared_future<void> sentFuture = sent.get_future().share();
    auto startedFuture = started->get_future();
    // The task blocks the loop until the send has been made, so the send's deferred work queues
    // behind the close and runs only after it.
    server->getLoop().defer ([this, started, sentFuture]
    {
        started->set_value();
        sentFuture.wait();
        openSocket->close();
    });

    startedFuture.wait();
    handle->send ("queued behind the close", net::OpCode::text);
    sent.set_value();

    std::vector<support::WebSocketTestClient::Message> before;
    const auto close = client.waitForClose (5s, &before);
    // Closing the socket directly sends no close frame.
    EXPECT_FALSE (close.closeFrameReceived) << "closed without a close frame";
    EXPECT_TRUE (before.empty()) << "the deferred send ran after the close and was dropped";
}

TEST_F (SafeWebsocketDeferredSendTest, AProducerFacingAFullRingNeverHoldsUpTheClose)
{
    // The loop's thread is the ring's only consumer, and it needs the handle's lock
    // exclusively to close. A producer that waited for room while holding the lock shared
    // would wait on the loop while the loop waited on it.
    auto server = startServer (makeLockFreeDeferQueue());
    support::WebSocketTestClient client (server->getPort());
    auto handle = waitForHandle();
    auto& loop = server->getLoop();

    auto started = std::make_shared<std::promise<void>>();
    std::promise<void> ringFull;
    std::shared_future<void> ringFullFuture = ringFull.get_future().share();
    auto startedFuture = started->get_future();
    loop.defer ([this, started, ringFullFuture]
    {
        started->set_value();
        ringFullFuture.wait();
        openSocket->close();  // runs the close handler and detaches the handle
    });
    startedFuture.wait();

    std::atomic<int> fillersRun { 0 };

    // The blocking task was already taken off the ring, so it was empty and takes exactly capacity
    // fillers before tryDefer fails.
    while (loop.tryDefer ([&fillersRun] { ++fillersRun; }))
        ;

    auto producer = std::async (std::launch::async, [handle] { handle->send ("waits for room", net::OpCode::text); });
    // While the loop is blocked nothing drains, so after 100 ms the producer is still retrying.
    EXPECT_EQ (producer.wait_for (100ms), std::future_status::timeout) << "the ring is full, so the producer retries";

    ringFull.set_value();
    EXPECT_EQ (producer.wait_for (5s), std::future_status::ready) << "the close went ahead and the send was dropped";
    ASSERT_TRUE (waitForClose());
    // An empty round trip makes sure every filler has run before they are counted.
    ASSERT_TRUE (server->runOnLoop ([] {}));
    // Every filler ran exactly once.
    EXPECT_EQ (fillersRun, static_cast<int> (LockFreeDeferQueue::capacity));

    std::vector<support::WebSocketTestClient::Message> before;
    client.waitForClose (5s, &before);
    EXPECT_TRUE (before.empty());
}

} // namespace
