// The page's view of a worker: 128-sample stereo blocks sent to a real worker process, processed
// by the fixture gain plug-in on the worker's real-time thread, and answered; one client on
// loopback, one block in flight. Against it, in the same run, the same frame sizes echoed by a
// bare server of the WebSocket layer: what the worker adds to the transport. Also prints the
// worker's resident memory with the plug-in loaded, and the system calls that each block costs
// the worker's server thread against those of the echo server's thread (strace attached to
// each thread alone, after the timed runs).

#include "EchoRoundTrip.h"
#include "ThreadSyscalls.h"

#include "net/EventLoop.h"
#include "net/WebSocketServer.h"
#include "platform/RealtimeThread.h"
#include "bench/support/BenchWorkerChild.h"
#include "bench/support/GainPluginSettings.h"
#include "bench/support/PlainBlockFrame.h"
#include "scanning/PluginLists.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Also sets the echo thread's real-time parameter: 1000 × 128 / 48000 ≈ 2.67.
constexpr std::uint32_t blockSize = 128;
// printSyscalls divides every count by this, so a total of 8000 prints as 4.00 per block.
constexpr int syscallRoundTrips = 2000;
// Sent both to the worker at start and in the handshake's subprotocol header as "access_token, "
// plus the token.
const std::string token (64, 'b');

/** The baseline's echo server, but on a real-time thread as the worker's server is: the same
    scheduling, so that the difference is the worker's own work. */
class RealtimeEchoServer final : private juce::Thread
{
public:
    // The future is taken before the thread starts, and get() blocks until run has listened; a
    // failed listen yields port 0.
    RealtimeEchoServer() : juce::Thread ("Echo thread")
    {
        auto listening = portPromise.get_future();
        realtime = platform::startRealtimeThread (*this, { 5, 1000.0 * blockSize / 48000.0, 0.0 }) == platform::RealtimeThreadStart::realtime;
        port = listening.get();
    }

    // Waits with no time limit for run to return; measureRealtimeEcho closes its client before
    // this destructor runs.
    ~RealtimeEchoServer() override { waitForThreadToExit (-1); }

    int port = 0;
    bool realtime = false;

private:
    struct NoUserData
    {
    };

    // The open handler needs the server, which can only be built once the handlers exist, so it
    // captures a pointer set just after construction. The first open closes the listener, so one
    // client at most; each message is sent back with its own opcode.
    void run() override
    {
        using Server = net::WebSocketServer<NoUserData>;
        net::EventLoop loop;
        Server* server = nullptr;
        Server::Handlers handlers;
        handlers.upgrade = [] (const net::UpgradeRequest&) { return net::UpgradeDecision::accept(); };
        handlers.open = [&server] (auto*) { server->closeListener(); };
        handlers.message = [] (auto* socket, std::string_view message, net::OpCode opCode) { socket->send (message, opCode); };
        Server serverObject (loop, std::move (handlers));
        server = &serverObject;
        // Set before loop.run(), which does not return while serving, so the constructor can go
        // on.
        portPromise.set_value (serverObject.listen (0, 0).value_or (0));
        loop.run();
    }

    std::promise<int> portPromise;
};

/** The system calls of a thread of this or another process in a number of round trips. */
template <typename RoundTrip>
bench::SyscallCounts countSyscalls (int processId, const std::string& threadName, RoundTrip&& roundTrip)
{
    // Without strace (or without the right to trace) the rest of the benchmark still runs.
    try
    {
        // findThread gives 0 when no thread has the name.
        const auto thread = bench::findThread (processId, threadName);

        if (thread == 0)
            throw std::runtime_error ("no thread named " + threadName);

        // Counting starts here, after strace has attached, and covers exactly syscallRoundTrips
        // round trips.
        bench::ThreadSyscallCounter counter (thread);

        for (int i = 0; i < syscallRoundTrips; ++i)
            roundTrip();

        return counter.stop();
    }
    catch (const std::runtime_error& error)
    {
        std::fprintf (stderr, "system calls not counted: %s\n", error.what());
        // Empty counts: total 0 and no names, which print as 0.00 per block.
        return {};
    }
}

bench::RoundTripStats measureRealtimeEcho (std::size_t frameBytes, int roundTrips, bool& realtime, bench::SyscallCounts& syscalls)
{
    // Declared before the client, so it is destroyed after the client has closed.
    RealtimeEchoServer server;
    realtime = server.realtime;

    asio::io_context context;
    websocket::stream<tcp::socket> ws (context);
    ws.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (server.port) });
    ws.next_layer().set_option (tcp::no_delay (true));
    ws.handshake ("127.0.0.1", "/");
    ws.binary (true);
    // No fragmenting and a 64 KiB write buffer, as for the worker's client, so both carry each
    // block in one frame.
    ws.auto_fragment (false);
    ws.write_buffer_bytes (65536);

    // The worker's block frame size, so echo and worker move the same bytes.
    const std::string frame (frameBytes, '\x5a');
    boost::beast::flat_buffer reply;
    const auto roundTrip = [&]
    {
        ws.write (asio::buffer (frame));
        reply.clear();
        ws.read (reply);
    };

    // Timed before strace attaches, since tracing slows the thread.
    const auto stats = bench::timeRoundTrips (roundTrips, roundTrip);
    // The thread is found by the name given to juce::Thread in the constructor.
    syscalls = countSyscalls (::getpid(), "Echo thread", roundTrip);
    ws.close (websocket::close_code::normal);
    return stats;
}

long residentKilobytes (int processId)
{
    std::ifstream status ("/proc/" + std::to_string (processId) + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);

    return 0;
}

struct WorkerRun
{
    bench::RoundTripStats stats;
    long residentKilobytes = 0;
    std::size_t frameBytes = 0, replyBytes = 0;
    bench::SyscallCounts syscalls;
};

WorkerRun measureWorkerBlocks (int roundTrips)
{
    BenchWorkerChild coordinator;
    // The start's result is the worker's listening port.
    const auto port = coordinator.start (int (blockSize), token, std::string (32, '\x33'));

    asio::io_context context;
    websocket::stream<tcp::socket> ws (context);
    ws.next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port) });
    ws.next_layer().set_option (tcp::no_delay (true));
    ws.set_option (websocket::stream_base::decorator ([] (websocket::request_type& request)
    {
        request.set (boost::beast::http::field::origin, "http://localhost:3002");
        request.set (boost::beast::http::field::sec_websocket_protocol, "access_token, " + token);
    }));
    ws.handshake ("127.0.0.1", "/");
    ws.auto_fragment (false);
    ws.write_buffer_bytes (65536);

    boost::beast::flat_buffer reply;
    ws.text (true);
    ws.write (asio::buffer (std::string (R"({"op":"instantiatePlugin","pluginIdentifier":")") + DERIDO_GAIN_VST3 + "\"}"));
    ws.read (reply);

    // The first reply must be exactly the loaded event; anything else ends the benchmark.
    if (boost::beast::buffers_to_string (reply.data()) != R"({"event":"loaded"})")
        throw std::runtime_error ("the plug-in did not load: " + boost::beast::buffers_to_string (reply.data()));

    const auto frame = makePlainBlockFrame (blockSize);
    ws.binary (true);
    std::size_t replyBytes = 0;

    // State events may come in between; a round trip ends with the block's reply.
    const auto roundTrip = [&]
    {
        ws.write (asio::buffer (frame));

        // Text messages are events and are read past; the loop ends on the binary block reply,
        // which reply then holds.
        do
        {
            reply.clear();
            ws.read (reply);
        } while (ws.got_text());

        replyBytes = reply.size();
    };

    WorkerRun run;
    run.stats = bench::timeRoundTrips (roundTrips, roundTrip);
    // Read after the timed run, with the plug-in loaded and blocks already processed.
    run.residentKilobytes = residentKilobytes (coordinator.getChildExitWatch()->getProcessId());
    // Strace is attached to the worker's server thread alone, found by name in the child process.
    run.syscalls = countSyscalls (coordinator.getChildExitWatch()->getProcessId(), "Websocket thread", roundTrip);
    run.frameBytes = frame.size();
    run.replyBytes = replyBytes;

    ws.close (websocket::close_code::normal);
    return run;
}

void printSyscalls (const char* title, const bench::SyscallCounts& counts)
{
    std::printf ("%s %.2f (", title, double (counts.total) / syscallRoundTrips);

    for (std::size_t i = 0; i < counts.byName.size(); ++i)
        std::printf ("%s%s %.2f", i == 0 ? "" : ", ", counts.byName[i].first.c_str(), double (counts.byName[i].second) / syscallRoundTrips);

    std::printf (")\n");
}

} // namespace

int main (int argc, char** argv)
{
    // A non-numeric argument gives 0 round trips.
    const int roundTrips = argc > 1 ? std::atoi (argv[1]) : 20000;
    juce::MessageManager::getInstance();
    const auto settingsFolder = writeGainPluginSettings ("derido-worker-bench", DERIDO_GAIN_VST3);

    try
    {
        // Run first, since both echo baselines reuse its frame size.
        const auto worker = measureWorkerBlocks (roundTrips);
        const auto echo = bench::measureWebSocketEcho (worker.frameBytes, roundTrips);
        bool echoWasRealtime = false;
        bench::SyscallCounts echoSyscalls;
        const auto realtimeEcho = measureRealtimeEcho (worker.frameBytes, roundTrips, echoWasRealtime, echoSyscalls);

        std::printf ("%-34s %8s %14s %9s %9s\n", "128-sample stereo blocks", "frame", "round trips/s", "p50 us", "p99 us");
        std::printf ("%-34s %8zu %14.0f %9.1f %9.1f\n", "echo over net/ (baseline)", worker.frameBytes,
                     echo.roundTripsPerSecond, echo.p50Microseconds, echo.p99Microseconds);
        std::printf ("%-34s %8zu %14.0f %9.1f %9.1f\n", echoWasRealtime ? "echo over net/, real-time thread" : "echo over net/, normal thread",
                     worker.frameBytes, realtimeEcho.roundTripsPerSecond, realtimeEcho.p50Microseconds, realtimeEcho.p99Microseconds);
        std::printf ("%-34s %8zu %14.0f %9.1f %9.1f\n", "worker with the gain plug-in", worker.frameBytes,
                     worker.stats.roundTripsPerSecond, worker.stats.p50Microseconds, worker.stats.p99Microseconds);
        // For example, a worker median of 60 µs against an echo of 50 µs prints 1.20, within the
        // goal.
        std::printf ("ratio of medians worker/echo: %.2f (goal: at most 1.3); p99 ratio: %.2f\n",
                     worker.stats.p50Microseconds / echo.p50Microseconds, worker.stats.p99Microseconds / echo.p99Microseconds);
        std::printf ("ratio of medians worker/echo on a thread scheduled as the worker's: %.2f; p99 ratio: %.2f\n",
                     worker.stats.p50Microseconds / realtimeEcho.p50Microseconds, worker.stats.p99Microseconds / realtimeEcho.p99Microseconds);
        std::printf ("worker resident memory with the gain plug-in loaded: %.1f MiB (reply %zu bytes)\n",
                     double (worker.residentKilobytes) / 1024.0, worker.replyBytes);
        printSyscalls ("system calls per block, worker's server thread:", worker.syscalls);
        printSyscalls ("system calls per frame, echo server's thread:  ", echoSyscalls);
        // The floor of 1 keeps an uncounted echo (total 0) from dividing by zero.
        std::printf ("ratio of system calls per block worker/echo: %.2f\n", double (worker.syscalls.total) / double (std::max (echoSyscalls.total, 1L)));
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "benchmark failed: %s\n", error.what());
        // The settings folder is removed on both exit paths.
        settingsFolder.deleteRecursively();
        return 1;
    }

    settingsFolder.deleteRecursively();
    return 0;
}
