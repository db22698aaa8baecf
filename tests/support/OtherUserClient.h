#pragma once

#include <chrono>
#include <string>

namespace support
{

/** A TCP client on 127.0.0.1 that runs as another local user (uid and gid 65534, "nobody"),
    for tests of the same-user admission of both servers.

    The client is a copy of the running test executable, placed in a world-readable temporary
    folder (the build tree may sit where that user cannot enter) and started through
    "setpriv --reuid=65534 --regid=65534 --clear-groups". It connects, sends the request,
    reads what the server writes until the server closes or readFor has passed, and then
    keeps its socket open until this object is destroyed.

    Playing another user needs root; canPlayAnotherUser() says whether this process can.
*/
class OtherUserClient
{
public:
    enum class Role
    {
        connect,  // a client of serverPort, as described above
        listen    // holds serverPort with a listening socket instead, as another server would
    };

    struct Options
    {
        int serverPort = 0;
        int localPort = 0;     // 0: any; otherwise bound with SO_REUSEADDR before connecting
        std::string request;   // bytes sent right after connecting
        std::chrono::milliseconds readFor { 3000 };
        int idleConnections = 0;  // further connections that send nothing, held as long as the client
        Role role = Role::connect;
    };

    /** Starts the client and waits until it is connected; throws std::runtime_error when it
        cannot be started or cannot connect.
    */
    explicit OtherUserClient (Options options);

    /** Lets the client close its socket and end. */
    ~OtherUserClient();

    OtherUserClient (const OtherUserClient&) = delete;
    OtherUserClient& operator= (const OtherUserClient&) = delete;

    /** The client's local port (the listening port for Role::listen). */
    int getLocalPort() const { return localPort; }

    /** Waits for the client's reading to end and returns the bytes it received. */
    std::string takeReceived();

    static bool canPlayAnotherUser();
    static constexpr unsigned int otherUid = 65534;

private:
    std::string readLine (std::chrono::milliseconds timeout);

    int pid = -1;
    int toClient = -1;
    int fromClient = -1;
    int localPort = 0;
    std::string pendingOutput;
};

} // namespace support
