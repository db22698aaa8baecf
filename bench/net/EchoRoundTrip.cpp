/*
 * Measures loopback round trips of fixed-size binary frames, once through the net/ WebSocket
 * server and once over a plain TCP socket. Each measure starts an echo peer on a second thread,
 * connects one synchronous client, and hands a single write-then-read step to timeRoundTrips,
 * whose samples summarise reduces to a rate and two percentiles.
 */
#include "EchoRoundTrip.h"

#include "net/EventLoop.h"
#include "net/WebSocketServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace bench
{

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

RoundTripStats summarise (std::vector<double> microseconds, Clock::duration total)
{
    std::sort (microseconds.begin(), microseconds.end());
    // Picks the sorted sample at index fraction × (n − 1), truncated: with 20000 samples, 0.99
    // gives 19799.01, so index 19799.
    const auto at = [&] (double fraction) { return microseconds[static_cast<std::size_t> (fraction * double (microseconds.size() - 1))]; };
    // The rate divides the count by the whole timed span, which includes the clock reads between
    // round trips.
    const double seconds = std::chrono::duration<double> (total).count();
    return { double (microseconds.size()) / seconds, at (0.50), at (0.99) };
}

namespace
{

struct NoUserData
{
};

/** An echo server of the net/ layer on a thread of its own, until the client leaves. */
class EchoServer
{
public:
    EchoServer()
    {
        // Carries the listening port from the loop thread back to the constructor.
        std::promise<int> listening;
        auto port = listening.get_future();

        thread = std::thread ([listening = std::move (listening)]() mutable
        {
            net::EventLoop loop;
            // Set only after the server exists, because the open callback captures it by
            // reference; that callback can only run inside loop.run.
            net::WebSocketServer<NoUserData>* serverPointer = nullptr;
            net::WebSocketServer<NoUserData> server (loop, {
                .upgrade = [] (const net::UpgradeRequest&) { return net::UpgradeDecision::accept(); },
                .open = [&serverPointer] (auto*) { serverPointer->closeListener(); },  // one client
                .message = [] (auto* socket, std::string_view message, net::OpCode opCode) { socket->send (message, opCode); },
            });
            serverPointer = &server;
            // Port 0 takes any free port; a failed listen still sets the promise (to 0), so the
            // constructor does not block forever.
            listening.set_value (server.listen (0, 0).value_or (0));
            loop.run();
        });

        serverPort = port.get();
    }

    // Waits until the loop thread's run returns.
    ~EchoServer() { thread.join(); }

    int serverPort = 0;

private:
    std::thread thread;
};

} // namespace

RoundTripStats measureWebSocketEcho (std::size_t frameBytes, int roundTrips)
{
    EchoServer server;
    asio::io_context context;
    websocket::stream<tcp::socket> ws (context);
    ws.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (server.serverPort) });
    ws.next_layer().set_option (tcp::no_delay (true));
    ws.set_option (websocket::stream_base::decorator ([] (websocket::request_type& request)
    {
        request.set (boost::beast::http::field::origin, "http://localhost:3002");
    }));
    ws.handshake ("127.0.0.1", "/");
    ws.binary (true);
    // Each write goes out as one frame, so the server echoes it as one message.
    ws.auto_fragment (false);
    ws.write_buffer_bytes (65536);  // the client masks a whole frame per write, as a browser does

    const std::string frame (frameBytes, '\x5a');
    boost::beast::flat_buffer reply;

    const auto stats = timeRoundTrips (roundTrips, [&]
    {
        ws.write (asio::buffer (frame));
        reply.clear();
        ws.read (reply);

        if (reply.size() != frameBytes)
            throw std::runtime_error ("echo came back with the wrong size");
    });

    // Closes before the server is destroyed, whose destructor joins the loop thread.
    ws.close (websocket::close_code::normal);
    return stats;
}

RoundTripStats measureTcpEcho (std::size_t frameBytes, int roundTrips)
{
    asio::io_context context;
    // The acceptor already listens here, so the client's connect can complete before accept runs.
    tcp::acceptor acceptor (context, { asio::ip::make_address_v4 ("127.0.0.1"), 0 });

    std::thread echo ([&]
    {
        tcp::socket peer = acceptor.accept();
        peer.set_option (tcp::no_delay (true));
        std::vector<char> buffer (frameBytes);
        boost::system::error_code ec;

        // Read and write move exactly frameBytes; the loop ends on the first error, such as end of
        // file once the client closes, which lets the join return.
        while (! ec)
        {
            asio::read (peer, asio::buffer (buffer), ec);

            if (! ec)
                asio::write (peer, asio::buffer (buffer), ec);
        }
    });

    tcp::socket client (context);
    client.connect (acceptor.local_endpoint());
    client.set_option (tcp::no_delay (true));
    const std::string frame (frameBytes, '\x5a');
    std::vector<char> reply (frameBytes);

    const auto stats = timeRoundTrips (roundTrips, [&]
    {
        asio::write (client, asio::buffer (frame));
        asio::read (client, asio::buffer (reply));
    });

    client.close();
    echo.join();
    return stats;
}

} // namespace bench
