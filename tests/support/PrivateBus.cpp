/*
 * The constructor makes a temporary folder and forks dbus-daemon with the session configuration on
 * a unix socket there. It then polls until the socket file exists and a real bus connection
 * succeeds, the daemon exits, or 500 tries 20 ms apart, about 10 s, have passed. Failure is
 * recorded in startFailure rather than thrown. stop ends and reaps the daemon; the destructor
 * calls it and then removes the folder.
 */
#include "PrivateBus.h"

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace support
{

namespace
{
// With the message-bus flag the connection also authenticates and registers on the bus, so success
// means the daemon takes clients, not merely that the socket exists. The error text is discarded.
bool canConnect (const std::string& address)
{
    GError* error = nullptr;
    auto* connection = g_dbus_connection_new_for_address_sync (
        address.c_str(),
        (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error (&error);

    if (connection == nullptr)
        return false;

    g_dbus_connection_close_sync (connection, nullptr, nullptr);
    g_object_unref (connection);
    return true;
}
} // namespace

PrivateBus::PrivateBus()
{
    char folderTemplate[] = "/tmp/derido-bus.XXXXXX";
    if (mkdtemp (folderTemplate) == nullptr)
    {
        startFailure = "no temporary folder";
        return;
    }

    folder = folderTemplate;
    busAddress = "unix:path=" + folder + "/bus";
    const auto addressArgument = "--address=" + busAddress;
    std::vector<const char*> argv { "dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf", "--nofork",
                                    addressArgument.c_str(), nullptr };

    const auto parent = getpid();
    pid = fork();

    if (pid == 0)
    {
        // Ended with this process, so that a test that dies leaves no daemon behind.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come, so the child
        // quits at once.
        if (getppid() != parent)
            _exit (127);

        // Daemon output is kept out of the test log. Status 127 on a failed exec ends the child,
        // which the loop below notices.
        const auto devNull = open ("/dev/null", O_WRONLY);
        dup2 (devNull, 1);
        dup2 (devNull, 2);
        execvp (argv[0], const_cast<char* const*> (argv.data()));
        _exit (127);
    }

    for (int attempt = 0; attempt < 500; ++attempt)
    {
        if (std::filesystem::exists (folder + "/bus") && canConnect (busAddress))
            return;

        // The daemon has ended and been reaped, so pid is cleared and stop will not signal it.
        if (waitpid (pid, nullptr, WNOHANG) == pid)
        {
            pid = -1;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    startFailure = "the private bus did not start";
}

void PrivateBus::stop()
{
    // Does nothing after a failed start or a second call, since pid is then -1.
    if (pid <= 0)
        return;

    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    pid = -1;
}

PrivateBus::~PrivateBus()
{
    stop();

    if (! folder.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
}

} // namespace support
