// The host with many workers, as a page with many plug-in instances meets it: a real host, 24
// real workers, each loading the fixture gain plug-in and processing 128-sample stereo blocks at
// the real-time rate of 48 kHz sent by its own client thread.
//
// Prints, from one run:
// - how long "startWorker" takes: one start alone (the baseline), then 24 requests at once,
//   each timed from its send to its reply;
// - the host's CPU (in cores) while idle with no worker (the baseline) and each second while
//   the 24 workers stream, with the ratio between them;
// - wake-ups per second of each thread of the host and of one worker (voluntary context
//   switches from /proc/<pid>/task/*/status), grouped by thread name.
//
// Run it under a display and a keyring, as the tests are:
//   xvfb-run -a scripts/with-private-session.sh build/bench/supervision/supervision_benchmark [workers] [seconds]

#include "bench/support/GainPluginSettings.h"
#include "bench/support/PlainBlockFrame.h"
#include "scanning/PluginLists.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Declared so that posix_spawn hands the host this process's environment, including the
// XDG_CONFIG_HOME that main sets before run starts the host.
extern char** environ;

namespace
{

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// At 48 kHz a 128-sample block lasts 128 / 48000 ≈ 2.667 ms, so each client sends about 375 blocks
// a second.
constexpr std::uint32_t blockSize = 128;
constexpr int sampleRate = 48000;
// Sent as the Origin header on every WebSocket connection, the control connection and each worker
// connection alike.
const std::string origin = "http://localhost:3002";

//==============================================================================
//==============================================================================
/** The host process, its output collected line by line. */
class Host
{
public:
    Host()
    {
        int ends[2];

        // O_CLOEXEC keeps the read end out of the host. The dup2 actions below give the host plain
        // copies of the write end as its standard output and standard error.
        if (::pipe2 (ends, O_CLOEXEC) != 0)
            throw std::runtime_error ("pipe failed");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, ends[1], STDERR_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        std::string program = DERIDO_EXECUTABLE;
        char* argv[] = { program.data(), nullptr };
        const auto spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (ends[1]);

        if (spawned != 0)
            throw std::runtime_error ("the host could not be started");

        // The reader drains the pipe for the host's whole life, so the host never blocks on a full
        // pipe, and waitForLine can see every line.
        reader = std::thread ([this, fd = ends[0]] { readOutput (fd); });
    }

    // Asks the host to stop with SIGTERM, polls every 20 ms for up to 20 s, then falls back to
    // SIGKILL and a blocking wait. The reader is joined only after the host has been reaped.
    ~Host()
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + 20s;

        while (::waitpid (pid, &status, WNOHANG) == 0)
        {
            if (Clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                break;
            }

            std::this_thread::sleep_for (20ms);
        }

        reader.join();
    }

    int getPid() const { return pid; }

    /** The first line holding the pattern's match; nothing on time-out. */
    std::optional<std::smatch> waitForLine (const std::regex& pattern, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock (mutex);
        std::optional<std::smatch> found;

        // The predicate runs once before any wait, so a line printed before the call is still
        // found. Each wake rescans all lines from the start, so the earliest matching line wins.
        // It also gives up early once the pipe has ended, leaving found empty.
        changed.wait_for (lock, timeout, [&]
        {
            std::smatch match;

            for (const auto& line : lines)
                if (std::regex_search (line, match, pattern))
                {
                    found = match;
                    return true;
                }

            return ended;
        });

        return found;
    }

    std::string output() const
    {
        const std::lock_guard lock (mutex);
        std::string all;

        for (const auto& line : lines)
            all += line + "\n";

        return all;
    }

private:
    void readOutput (int fd)
    {
        std::string pending;
        char chunk[4096];

        for (;;)
        {
            const auto bytes = ::read (fd, chunk, sizeof chunk);

            // An interrupted read is retried. Any other error falls through to the bytes <= 0 case
            // and is treated like end of output.
            if (bytes < 0 && errno == EINTR)
                continue;

            const std::lock_guard lock (mutex);

            if (bytes <= 0)
            {
                ended = true;
                changed.notify_all();
                break;
            }

            pending.append (chunk, static_cast<std::size_t> (bytes));

            // Only complete lines are moved into lines. A trailing piece without its newline stays
            // in pending until a later chunk completes it.
            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                lines.push_back (pending.substr (0, end));
                pending.erase (0, end + 1);
            }

            changed.notify_all();
        }

        ::close (fd);
    }

    pid_t pid = -1;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;   // kept as they are: the benchmark reads them once
    bool ended = false;
    std::thread reader;
};

//==============================================================================
using WebSocket = websocket::stream<tcp::socket>;

std::unique_ptr<WebSocket> connect (asio::io_context& context, int port, const std::string& subprotocol)
{
    auto ws = std::make_unique<WebSocket> (context);
    // Workers and the host listen only on the loopback address. TCP_NODELAY stops Nagle's
    // algorithm from holding back the small, frequent block frames.
    ws->next_layer().connect ({ asio::ip::make_address_v4 ("127.0.0.1"), static_cast<unsigned short> (port) });
    ws->next_layer().set_option (tcp::no_delay (true));
    // The decorator adds headers to the upgrade request. For a worker the subprotocol field
    // carries "access_token, <token>"; the control connection passes an empty string and sends
    // none.
    ws->set_option (websocket::stream_base::decorator ([subprotocol] (websocket::request_type& request)
    {
        request.set (boost::beast::http::field::origin, origin);

        if (! subprotocol.empty())
            request.set (boost::beast::http::field::sec_websocket_protocol, subprotocol);
    }));
    ws->handshake ("127.0.0.1", "/");
    // With auto-fragmentation off, each block is written as a single WebSocket frame.
    ws->auto_fragment (false);
    return ws;
}

std::string readText (WebSocket& ws)
{
    boost::beast::flat_buffer buffer;
    ws.read (buffer);
    return boost::beast::buffers_to_string (buffer.data());
}

struct StartReply
{
    std::string token;
    int port = 0;
};

StartReply parseStartReply (const std::string& reply)
{
    std::smatch match;
    // The reply must match exactly, in this key order: a 64-digit lowercase hex token, then a
    // decimal port. Anything else, such as an error object, is thrown with its text.
    static const std::regex form (R"re(\{"bearerToken":"([0-9a-f]{64})","port":([0-9]+)\})re");

    if (! std::regex_match (reply, match, form))
        throw std::runtime_error ("startWorker was answered: " + reply);

    return { match[1].str(), std::stoi (match[2].str()) };
}

const std::string startWorkerRequest = R"({"op":"startWorker","bufferSize":128,"sampleRate":48000,"architecture":"native"})";

//==============================================================================
/** One page connection to a worker: loads the gain plug-in, then sends a block every block's
    duration and reads its reply, until told to stop. */
class StreamingClient
{
public:
    // Runs on the calling thread and blocks until the worker answers the instantiatePlugin
    // request. Clients built in a loop therefore load their plug-ins one after another, and any
    // answer but the loaded event throws.
    StreamingClient (const StartReply& start, std::atomic<bool>& stopFlag) : stop (stopFlag)
    {
        ws = connect (context, start.port, "access_token, " + start.token);
        ws->text (true);
        ws->write (asio::buffer (std::string (R"({"op":"instantiatePlugin","pluginIdentifier":")") + DERIDO_GAIN_VST3 + "\"}"));

        if (const auto reply = readText (*ws); reply != R"({"event":"loaded"})")
            throw std::runtime_error ("the plug-in did not load: " + reply);
    }

    // The join returns only once stop is set and the current exchange finishes, so the owner must
    // set the shared flag before destroying clients (run does so before clearing them).
    ~StreamingClient()
    {
        if (thread.joinable())
            thread.join();

        boost::system::error_code ignored;
        ws->close (websocket::close_code::normal, ignored);
    }

    void startStreaming()
    {
        thread = std::thread ([this] { stream(); });
    }

    long blocks() const { return sent; }
    long late() const { return lateBlocks; }

private:
    void stream()
    {
        const auto frame = makePlainBlockFrame (blockSize);
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (double (blockSize) / sampleRate));
        boost::beast::flat_buffer reply;
        // After loading, the connection switches from text to binary, since block frames are
        // binary messages.
        ws->binary (true);
        auto next = Clock::now();

        while (! stop)
        {
            ws->write (asio::buffer (frame));

            // Text messages arriving between blocks (the worker's events) are read and dropped;
            // the loop ends on the first binary message, taken as this block's reply.
            do
            {
                reply.clear();
                ws->read (reply);
            } while (ws->got_text());

            ++sent;
            next += period;

            // When the exchange overruns its slot, the block counts as late and the schedule
            // restarts from now. The client then does not send a catch-up burst of back-to-back
            // blocks.
            if (Clock::now() > next)
            {
                ++lateBlocks;
                next = Clock::now();
            }

            std::this_thread::sleep_until (next);
        }
    }

    std::atomic<bool>& stop;
    asio::io_context context;
    std::unique_ptr<WebSocket> ws;
    std::thread thread;
    // Atomic because stream() increments them on the client thread while run() reads them from the
    // main thread.
    std::atomic<long> sent { 0 }, lateBlocks { 0 };
};

//==============================================================================
/** Nanoseconds the process's threads have run, from /proc/<pid>/task/<tid>/schedstat. */
double cpuSeconds (int pid)
{
    double total = 0;
    // Each entry under task is one thread. The first field of its schedstat is the time it has
    // spent running, in nanoseconds; the sum is divided to seconds on return.
    const auto folder = "/proc/" + std::to_string (pid) + "/task";

    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (dir))
        {
            // Skips "." and "..", the only entries in a task folder that start with a dot.
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream stat (folder + "/" + entry->d_name + "/schedstat");
            double nanoseconds = 0;

            // A thread that exits between readdir and the open yields no number and is left out of
            // the total.
            if (stat >> nanoseconds)
                total += nanoseconds;
        }

        ::closedir (dir);
    }

    return total / 1e9;
}

/** Per thread id: its name and its voluntary context switches so far. */
std::map<int, std::pair<std::string, long>> threadWakeUps (int pid)
{
    std::map<int, std::pair<std::string, long>> threads;
    const auto folder = "/proc/" + std::to_string (pid) + "/task";

    if (auto* dir = ::opendir (folder.c_str()))
    {
        while (auto* entry = ::readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream status (folder + "/" + entry->d_name + "/status");
            std::string name;
            long switches = -1;

            for (std::string line; std::getline (status, line);)
            {
                // rfind(prefix, 0) == 0 is a starts-with test. 5 and 24 are the lengths of "Name:"
                // and "voluntary_ctxt_switches:", so the parse starts right after each label.
                if (line.rfind ("Name:", 0) == 0)
                    name = line.substr (line.find_first_not_of (" \t", 5));
                else if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                    switches = std::atol (line.c_str() + 24);
            }

            // A thread whose status could not be read keeps switches at -1 and is not recorded.
            if (switches >= 0)
                threads[std::atoi (entry->d_name)] = { name, switches };
        }

        ::closedir (dir);
    }

    return threads;
}

/** Prints wake-ups per second of each thread name: how many threads carry it, and their mean
    and highest rate, over the threads that lived through the whole interval. */
void printWakeUps (const char* title,
                   const std::map<int, std::pair<std::string, long>>& before,
                   const std::map<int, std::pair<std::string, long>>& after,
                   double seconds)
{
    struct Rates
    {
        int threads = 0;
        double sum = 0, highest = 0;
    };

    std::map<std::string, Rates> byName;

    for (const auto& [tid, entry] : after)
    {
        const auto earlier = before.find (tid);

        // Threads born during the interval have no earlier count and are skipped. Threads that
        // died before the second snapshot are absent from after.
        if (earlier == before.end())
            continue;

        // For example, 1500 switches gained over a 5-second interval gives 300 wake-ups per
        // second.
        const auto rate = double (entry.second - earlier->second.second) / seconds;
        auto& rates = byName[entry.first];
        ++rates.threads;
        rates.sum += rate;
        rates.highest = std::max (rates.highest, rate);
    }

    std::printf ("%s\n  %-18s %7s %14s %14s\n", title, "thread", "count", "wake-ups/s", "highest/s");

    for (const auto& [name, rates] : byName)
        std::printf ("  %-18s %7d %14.1f %14.1f\n", name.c_str(), rates.threads, rates.sum / rates.threads, rates.highest);
}

/** The process ids of the host's worker children. */
std::vector<int> findWorkers (int hostPid)
{
    std::vector<int> workers;

    if (auto* dir = ::opendir ("/proc"))
    {
        while (auto* entry = ::readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);

            if (pid <= 0)
                continue;

            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string text;
            std::getline (stat, text);
            // The command name in stat sits in parentheses and may itself contain spaces or ')'.
            // The fields are therefore read after the last ')', and +2 skips ") " to land on the
            // state.
            const auto close = text.rfind (')');

            if (close == std::string::npos)
                continue;

            std::istringstream fields (text.substr (close + 2));
            char state = 0;
            int parent = 0;
            fields >> state >> parent;

            std::ifstream commandLine ("/proc/" + std::to_string (pid) + "/cmdline");
            const std::string arguments ((std::istreambuf_iterator<char> (commandLine)), {});

            // cmdline holds the arguments separated by NUL bytes; find searches the whole buffer,
            // so the worker flag matches in any argument position.
            if (parent == hostPid && arguments.find ("--quorvelbridgeworker:") != std::string::npos)
                workers.push_back (pid);
        }

        ::closedir (dir);
    }

    return workers;
}

double hostCpuOver (int pid, std::chrono::milliseconds interval)
{
    const auto before = cpuSeconds (pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for (interval);
    // CPU seconds divided by wall seconds gives cores. For example, 0.05 s of CPU over 1.0 s of
    // wall time is 0.05 cores.
    return (cpuSeconds (pid) - before) / std::chrono::duration<double> (Clock::now() - start).count();
}

double milliseconds (Clock::duration duration)
{
    return std::chrono::duration<double, std::milli> (duration).count();
}

void printLatencies (const char* title, std::vector<double> latencies)
{
    std::sort (latencies.begin(), latencies.end());
    // Picks the element at floor(fraction × size), clamped to the last index. With 22 values, 0.5
    // gives index 11 and 0.9 gives index 19.
    const auto at = [&] (double fraction) { return latencies[std::min (latencies.size() - 1, std::size_t (fraction * double (latencies.size())))]; };
    std::printf ("%-44s %9.1f %9.1f %9.1f %9.1f\n", title, latencies.front(), at (0.5), at (0.9), latencies.back());
}

//==============================================================================
void run (int numWorkers, int seconds)
{
    Host host;
    // The control port is read from the host's own output; the host is given 30 s to print it.
    const auto listening = host.waitForLine (std::regex ("listening on ([0-9]+)"), 30s);

    if (! listening.has_value())
        throw std::runtime_error ("the host did not listen:\n" + host.output());

    asio::io_context context;
    const auto control = connect (context, std::stoi ((*listening)[1].str()), {});
    // Read before any request, so that the greeting is never mistaken for the first startWorker
    // reply.
    readText (*control);   // the greeting
    control->text (true);

    // Baseline: the idle host, no worker. Let start-up settle first.
    std::this_thread::sleep_for (2s);
    const auto idleThreadsBefore = threadWakeUps (host.getPid());
    // The idle interval is as long as the streaming measurement, one second for each requested
    // second.
    const auto idleCpu = hostCpuOver (host.getPid(), std::chrono::milliseconds (1000 * seconds));
    const auto idleThreadsAfter = threadWakeUps (host.getPid());

    // Baseline: one start alone, twice (the first start also loads what later ones share).
    std::vector<double> loneStarts;
    std::vector<StartReply> replies;

    // Each lone start writes the request and then blocks on its reply, so the two starts never
    // overlap.
    for (int i = 0; i < 2; ++i)
    {
        const auto sent = Clock::now();
        control->write (asio::buffer (startWorkerRequest));
        replies.push_back (parseStartReply (readText (*control)));
        loneStarts.push_back (milliseconds (Clock::now() - sent));
    }

    // What one start costs the machine: the lone workers' CPU time up to now, as they wait for
    // their page.
    double startCpuMilliseconds = 0;

    // At this point the host's only workers are the two lone starts. Dividing by replies.size()
    // turns their summed CPU into a mean per worker.
    for (const auto worker : findWorkers (host.getPid()))
        startCpuMilliseconds += 1000.0 * cpuSeconds (worker) / double (replies.size());

    // The rest at once, as a page that restores a project with many plug-ins. Replies come in
    // the order the workers report; each is timed from the burst's last send.
    std::vector<double> burstStarts;
    // main keeps numWorkers at 3 or more, so the burst has at least one request; with the default
    // 24 it has 22.
    const auto burstSize = numWorkers - int (replies.size());
    const auto burstStart = Clock::now();

    // Every request is written before any reply is read, so the host receives them back to back
    // and the replies queue on the socket.
    for (int i = 0; i < burstSize; ++i)
        control->write (asio::buffer (startWorkerRequest));

    const auto burstSent = Clock::now();

    for (int i = 0; i < burstSize; ++i)
    {
        replies.push_back (parseStartReply (readText (*control)));
        // Times are cumulative from burstStart, taken before the first write, so they grow with
        // each reply and the last one is the largest.
        burstStarts.push_back (milliseconds (Clock::now() - burstStart));
    }

    const auto allReplied = Clock::now();

    std::atomic<bool> stop { false };
    std::vector<std::unique_ptr<StreamingClient>> clients;

    // Each client connects and loads its plug-in before the next one starts, so allConnected
    // covers every load done in sequence.
    for (const auto& reply : replies)
        clients.push_back (std::make_unique<StreamingClient> (reply, stop));

    const auto allConnected = Clock::now();

    for (auto& client : clients)
        client->startStreaming();

    // Let the streams and the workers' first state events settle.
    std::this_thread::sleep_for (2s);

    const auto workers = findWorkers (host.getPid());
    // The sampled worker is whichever host child /proc lists first.
    const auto sampleWorker = workers.empty() ? 0 : workers.front();
    const auto hostThreadsBefore = threadWakeUps (host.getPid());
    const auto workerThreadsBefore = threadWakeUps (sampleWorker);
    const auto workerCpuBefore = cpuSeconds (sampleWorker);
    const auto measureStart = Clock::now();
    std::vector<double> streamingCpu;

    // One sample per second, each a fresh one-second window. measured spans the whole loop,
    // including the small overhead between windows.
    for (int i = 0; i < seconds; ++i)
        streamingCpu.push_back (hostCpuOver (host.getPid(), 1000ms));

    const auto measured = std::chrono::duration<double> (Clock::now() - measureStart).count();
    const auto hostThreadsAfter = threadWakeUps (host.getPid());
    const auto workerThreadsAfter = threadWakeUps (sampleWorker);
    const auto workerCpu = (cpuSeconds (sampleWorker) - workerCpuBefore) / measured;

    // Set before reading the counters and destroying the clients; each client thread then stops
    // after its current exchange, letting the destructors' joins return.
    stop = true;
    long blocks = 0, late = 0;

    for (auto& client : clients)
    {
        blocks += client->blocks();
        late += client->late();
    }

    clients.clear();

    const auto meanStreaming = std::accumulate (streamingCpu.begin(), streamingCpu.end(), 0.0) / double (streamingCpu.size());

    std::printf ("startWorker, ms                              %9s %9s %9s %9s\n", "lowest", "median", "90%", "highest");
    printLatencies ("one start alone (baseline)", loneStarts);
    std::printf ("CPU time a worker takes to start, up to its reply: %.1f ms\n", startCpuMilliseconds);
    std::printf ("%d requests at once, from the first send\n", burstSize);
    printLatencies ("  reply", burstStarts);
    // burstStarts is still in arrival order, and its times only increase, so back() is the burst's
    // highest latency.
    std::printf ("ratio of the burst's highest to the lone start's highest: %.2f\n",
                 burstStarts.back() / *std::max_element (loneStarts.begin(), loneStarts.end()));
    std::printf ("requests sent in %.1f ms; all %d replies after %.1f ms; all pages connected and loaded %.1f ms after the last reply (must be under 10000)\n\n",
                 milliseconds (burstSent - burstStart), burstSize, milliseconds (allReplied - burstStart), milliseconds (allConnected - allReplied));

    std::printf ("host CPU, cores: idle with no worker (baseline) %.4f\n", idleCpu);
    std::printf ("host CPU, cores, each second with %d workers streaming:", numWorkers);

    for (const auto cpu : streamingCpu)
        std::printf (" %.4f", cpu);

    // The floor of 1e-6 keeps the ratio finite when the idle host used no measurable CPU. The
    // per-worker figure spreads the CPU above idle evenly over all numWorkers.
    std::printf ("\nmean %.4f (goal: at most 0.03); ratio to the idle host: %.2f; above it: %.4f cores, %.5f per worker\n",
                 meanStreaming, meanStreaming / std::max (idleCpu, 1e-6), meanStreaming - idleCpu, (meanStreaming - idleCpu) / numWorkers);
    std::printf ("one worker's CPU while streaming: %.4f cores\n", workerCpu);
    std::printf ("blocks: %ld sent and answered, %ld of them late (a client could not keep the rate)\n\n", blocks, late);

    // The idle rates divide by the requested seconds, while the streaming rates divide by the
    // measured wall time.
    printWakeUps ("host threads, idle with no worker:", idleThreadsBefore, idleThreadsAfter, double (seconds));
    printWakeUps ("host threads, workers streaming:", hostThreadsBefore, hostThreadsAfter, measured);
    printWakeUps ("threads of one worker, streaming:", workerThreadsBefore, workerThreadsAfter, measured);

    boost::system::error_code ignored;
    control->close (websocket::close_code::normal, ignored);
}

} // namespace

int main (int argc, char** argv)
{
    // At least 3 workers are required: two lone starts plus a burst of at least one. Seconds are
    // at least 1, so every average has a sample.
    const int numWorkers = argc > 1 ? std::max (3, std::atoi (argv[1])) : 24;
    const int seconds = argc > 2 ? std::max (1, std::atoi (argv[2])) : 5;

    // Creates JUCE's message manager on the main thread before any plug-in format code runs.
    juce::MessageManager::getInstance();
    // Must come before run, because the host spawned there reads its settings through the
    // XDG_CONFIG_HOME this call sets.
    const auto settingsFolder = writeGainPluginSettings ("derido-supervision-bench", DERIDO_GAIN_VST3);
    int result = 0;

    try
    {
        run (numWorkers, seconds);
    }
    catch (const std::exception& error)
    {
        std::fprintf (stderr, "benchmark failed: %s\n", error.what());
        result = 1;
    }

    // Reached on success and on any std::exception from run alike, so the temporary settings
    // folder is removed either way.
    settingsFolder.deleteRecursively();
    return result;
}
