#pragma once

#include <string>
#include <sys/types.h>

namespace support
{

/** A D-Bus message bus of one test's own (a dbus-daemon with the session configuration on a
    socket in a temporary folder), so that names a test owns there, such as the status-notifier
    watcher's, meet no other test's programs. The destructor stops the daemon.
*/
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    PrivateBus (const PrivateBus&) = delete;
    PrivateBus& operator= (const PrivateBus&) = delete;

    /** Empty when the bus runs and takes connections, else what failed. */
    const std::string& failure() const { return startFailure; }

    /** The address clients connect to, for example "unix:path=/tmp/…/bus". */
    const std::string& address() const { return busAddress; }

    /** Ends the daemon now, as a session that ends does. */
    void stop();

private:
    std::string folder;
    std::string busAddress;
    std::string startFailure;
    pid_t pid = -1;
};

} // namespace support
