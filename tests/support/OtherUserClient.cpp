/*
 * The test executable plays two parts. In a child started with the client-mode variable set, a
 * static initializer runs the client before main() and exits. In the test process, the constructor
 * copies the executable to a world-readable temporary folder and starts that copy through setpriv
 * as the other uid. The request travels hex-encoded in the child's environment, and the test talks
 * to the child over two pipes. The child writes a "connected <port>" line once it is connected or
 * listening, then a "received <hex>" line after its read window, or a "failed …" line, and
 * readLine splits these out of the pipe. The child then blocks on its standard input, so closing
 * toClient in the destructor is what lets it end.
 */
#include "support/OtherUserClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

// The parent's whole environment is copied into the child's, with the two variables below added.
extern char** environ;

namespace support
{

namespace
{

// The first variable holds five space-separated integers. The second holds the request in hex, so
// any byte, a NUL or newline included, survives as an environment string.
constexpr const char* clientModeVariable = "DERIDO_OTHER_USER_CLIENT";
constexpr const char* requestVariable = "DERIDO_OTHER_USER_REQUEST";

// Two lowercase digits per byte, high nibble first: byte 0x4A gives "4a". This keeps the request
// and the received bytes within one text line.
std::string toHex (std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;

    for (unsigned char c : bytes)
    {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }

    return hex;
}

// Inverse of toHex, one byte per pair of digits. A trailing odd digit is dropped, and empty input
// gives an empty string.
std::string fromHex (std::string_view hex)
{
    std::string bytes;

    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char> (std::stoi (std::string (hex.substr (i, 2)), nullptr, 16));

    return bytes;
}

//==============================================================================
// The client side, run by the copy of the test executable before main().

int connectTo (int serverPort)
{
    // Returns the descriptor, or -1 with errno left by connect for the caller's message.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (static_cast<std::uint16_t> (serverPort));
    return ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 ? fd : -1;
}

// Returns only when read reports end of file, which happens once the parent closes its end of the
// pipe, or when read fails. Until then the process and its sockets stay alive.
void holdUntilReleased()
{
    char ignored;
    while (::read (STDIN_FILENO, &ignored, 1) > 0)
        ;
}

// For Role::listen: takes serverPort with a listening socket and reports it with the same
// "connected" prefix, so the constructor needs no separate case. The port reported is the one
// requested.
int runListener (int port)
{
    // As a real server would, so that connections of an earlier server on the port, still in
    // TIME_WAIT, do not stand in the way.
    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (static_cast<std::uint16_t> (port));

    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 16) != 0)
    {
        std::printf ("failed listen: %s\n", std::strerror (errno));
        return 1;
    }

    std::printf ("connected %d\n", port);
    std::fflush (stdout);
    holdUntilReleased();
    return 0;
}

// The fields are, in order, serverPort, localPort, readFor in ms, idleConnections and the listen
// flag, as the constructor writes them. Fewer than five parsed fields exit with status 2 and print
// no line, which the constructor reports as "no answer".
int runClient (const char* arguments)
{
    int serverPort = 0, localPort = 0, readForMs = 0, idleConnections = 0, listens = 0;

    if (std::sscanf (arguments, "%d %d %d %d %d", &serverPort, &localPort, &readForMs, &idleConnections, &listens) != 5)
        return 2;

    if (listens != 0)
        return runListener (serverPort);

    std::vector<int> idle;

    // The idle connections are made before the main one, and none of them is closed before the
    // process exits.
    for (int i = 0; i < idleConnections; ++i)
    {
        const int fd = connectTo (serverPort);

        if (fd < 0)
        {
            std::printf ("failed connect: %s\n", std::strerror (errno));
            return 1;
        }

        idle.push_back (fd);
    }

    // A missing variable gives an empty request, and then nothing is written.
    const char* requestHex = std::getenv (requestVariable);
    const auto request = fromHex (requestHex != nullptr ? requestHex : "");

    const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR lets a fixed localPort be bound while an earlier connection on it is still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

    // With localPort 0 the kernel picks an ephemeral port during connect.
    if (localPort != 0)
    {
        address.sin_port = htons (static_cast<std::uint16_t> (localPort));

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            std::printf ("failed bind: %s\n", std::strerror (errno));
            return 1;
        }
    }

    address.sin_port = htons (static_cast<std::uint16_t> (serverPort));

    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        std::printf ("failed connect: %s\n", std::strerror (errno));
        return 1;
    }

    // getsockname gives the port actually used, which is the kernel's choice when localPort is 0.
    sockaddr_in local {};
    socklen_t length = sizeof (local);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&local), &length);
    std::printf ("connected %d\n", ntohs (local.sin_port));
    std::fflush (stdout);

    // A short write exits with status 1 and prints no line, so a later takeReceived sees "no
    // answer".
    if (! request.empty() && ::write (fd, request.data(), request.size()) != static_cast<ssize_t> (request.size()))
        return 1;

    std::string received;
    // Reading stops at the deadline, when poll times out or fails, or when the server closes. With
    // readFor 3000 ms and a server that closes after 100 ms, the loop ends after about 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (readForMs);

    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();

        if (left <= 0)
            break;

        pollfd waitFor { fd, POLLIN, 0 };

        if (::poll (&waitFor, 1, static_cast<int> (left)) <= 0)
            break;

        char chunk[4096];
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n <= 0)
            break;

        received.append (chunk, static_cast<std::size_t> (n));
    }

    // One line whatever arrived. Nothing received gives "received " alone, which takeReceived
    // turns into an empty string.
    std::printf ("received %s\n", toHex (received).c_str());
    std::fflush (stdout);

    // Hold the sockets until the test lets go.
    holdUntilReleased();
    return 0;
}

// Runs during static initialization, before main, and acts only in the child, where the variable
// is set. _Exit keeps the child from reaching main or running static destructors and atexit
// handlers.
const bool clientModeChecked = []
{
    if (const char* arguments = std::getenv (clientModeVariable))
    {
        const int status = runClient (arguments);
        std::fflush (stdout);  // _Exit leaves buffered output unwritten, a failure's line included
        std::_Exit (status);
    }

    return true;
}();

//==============================================================================
/** The world-readable copy of this executable, made once and removed at exit. */
class ExecutableCopy
{
public:
    ExecutableCopy()
    {
        // mkdtemp replaces the XXXXXX in place, hence the mutable string. On failure path stays
        // empty and the constructor throws.
        auto folderTemplate = (std::filesystem::temp_directory_path() / "derido-other-user.XXXXXX").string();

        if (::mkdtemp (folderTemplate.data()) == nullptr)
            return;

        folder = folderTemplate;
        std::error_code ec;
        const auto copy = folder / "client";
        // The folder and the file get mode 0755 so that the other uid can enter the folder and
        // execute the copy. path is set only when the copy succeeded.
        std::filesystem::copy_file ("/proc/self/exe", copy, ec);
        ::chmod (folder.c_str(), 0755);
        ::chmod (copy.c_str(), 0755);

        if (! ec)
            path = copy;
    }

    ~ExecutableCopy()
    {
        std::error_code ignored;

        if (! folder.empty())
            std::filesystem::remove_all (folder, ignored);
    }

    std::filesystem::path folder, path;
};

// Made on first use and shared by every client; the folder is removed by the destructor at program
// exit.
const std::filesystem::path& executableCopy()
{
    static ExecutableCopy copy;
    return copy.path;
}

} // namespace

bool OtherUserClient::canPlayAnotherUser()
{
    // Taking another uid through setpriv needs an effective uid of 0 and an executable setpriv.
    return ::geteuid() == 0 && ::access ("/usr/bin/setpriv", X_OK) == 0;
}

OtherUserClient::OtherUserClient (Options options)
{
    (void) clientModeChecked;

    if (executableCopy().empty())
        throw std::runtime_error ("other-user client: could not copy the test executable");

    int input[2], output[2];

    // O_CLOEXEC keeps these ends from leaking into other spawned programs. dup2 in the spawn
    // actions clears that flag on descriptors 0 and 1 of the child.
    if (::pipe2 (input, O_CLOEXEC) != 0 || ::pipe2 (output, O_CLOEXEC) != 0)
        throw std::runtime_error ("other-user client: pipe failed");

    std::vector<std::string> environment;

    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);

    // For serverPort 5000, localPort 0, readFor 3000 ms, no idle connections and Role::connect,
    // the value is "5000 0 3000 0 0".
    environment.push_back (std::string (clientModeVariable) + "=" + std::to_string (options.serverPort) + " "
                           + std::to_string (options.localPort) + " " + std::to_string (options.readFor.count()) + " "
                           + std::to_string (options.idleConnections) + " " + (options.role == Role::listen ? "1" : "0"));
    environment.push_back (std::string (requestVariable) + "=" + toHex (options.request));

    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);

    // setpriv sets the real and effective uid and gid to otherUid and clears the supplementary
    // groups before it executes the copy. argv points into these strings, so they must live until
    // posix_spawn returns.
    std::string program = "/usr/bin/setpriv";
    std::string reuid = "--reuid=" + std::to_string (otherUid);
    std::string regid = "--regid=" + std::to_string (otherUid);
    std::string clearGroups = "--clear-groups";
    std::string client = executableCopy().string();
    char* argv[] = { program.data(), reuid.data(), regid.data(), clearGroups.data(), client.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The child's standard input is the read end of input, so closing toClient gives it end of
    // file. Its standard output feeds fromClient.
    posix_spawn_file_actions_adddup2 (&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);

    const int spawned = ::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy (&actions);
    ::close (input[0]);
    ::close (output[1]);
    // The parent's copies of the child's ends are closed first, so a read on fromClient sees end
    // of file once the child exits.
    toClient = input[1];
    fromClient = output[0];

    if (spawned != 0)
    {
        pid = -1;
        throw std::runtime_error ("other-user client: could not start setpriv");
    }

    // The first line may take up to 10 s. An empty line means a timeout or a child that ended, and
    // is reported as "no answer"; a "failed …" line becomes the message.
    const auto line = readLine (std::chrono::seconds (10));

    if (line.rfind ("connected ", 0) != 0)
        throw std::runtime_error ("other-user client: " + (line.empty() ? std::string ("no answer") : line));

    // substr (10) skips "connected ".
    localPort = std::stoi (line.substr (10));
}

OtherUserClient::~OtherUserClient()
{
    if (toClient >= 0)
        ::close (toClient);

    // After toClient is closed, the child is polled up to 100 times 50 ms apart, about 5 s, then
    // killed with SIGKILL and reaped.
    if (pid > 0)
    {
        int status = 0;

        for (int i = 0; i < 100 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
            ::usleep (50 * 1000);

        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }

    if (fromClient >= 0)
        ::close (fromClient);
}

std::string OtherUserClient::takeReceived()
{
    // 30 s leaves room for readFor. substr (9) skips "received ".
    const auto line = readLine (std::chrono::seconds (30));

    if (line.rfind ("received ", 0) != 0)
        throw std::runtime_error ("other-user client: " + (line.empty() ? std::string ("no answer") : line));

    return fromHex (line.substr (9));
}

// Lines that arrived together in one read are served from pendingOutput first, and a partial line
// waits there for the rest. The newline is stripped. Timeout, poll failure and end of file all
// give an empty string.
std::string OtherUserClient::readLine (std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    for (;;)
    {
        const auto newline = pendingOutput.find ('\n');

        if (newline != std::string::npos)
        {
            auto line = pendingOutput.substr (0, newline);
            pendingOutput.erase (0, newline + 1);
            return line;
        }

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd waitFor { fromClient, POLLIN, 0 };

        if (left <= 0 || ::poll (&waitFor, 1, static_cast<int> (left)) <= 0)
            return {};

        char chunk[4096];
        const auto n = ::read (fromClient, chunk, sizeof (chunk));

        if (n <= 0)
            return {};

        pendingOutput.append (chunk, static_cast<std::size_t> (n));
    }
}

} // namespace support
