#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support
{

/** A WebSocket client over Beast for tests: connects to 127.0.0.1, performs the handshake
    with the given origin and subprotocol, and then sends and reads whole messages. Every
    wait is bounded by a time-out; a wait that runs out throws std::runtime_error.

    Not thread-safe: use one client from one thread.
*/
class WebSocketTestClient
{
public:
    struct Options
    {
        std::string origin = "http://localhost:3002";  // empty: no "origin" header
        std::string subprotocol;                        // empty: no "sec-websocket-protocol" header
        std::string target = "/";
        std::chrono::milliseconds timeout { 5000 };
    };

    struct Message
    {
        bool isText = true;
        std::string data;
    };

    /** How the server ended the connection. */
    struct Close
    {
        bool closeFrameReceived = false;  // false: the socket closed without a close frame
        int code = 0;                     // 0 when the close frame carried no status code
        std::string reason;
    };

    /** Connects and completes the handshake; throws std::runtime_error when the server
        refuses (the text names the HTTP status or the socket error) or does not answer.
    */
    explicit WebSocketTestClient (int port);
    WebSocketTestClient (int port, Options options);
    ~WebSocketTestClient();

    WebSocketTestClient (const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator= (const WebSocketTestClient&) = delete;

    void sendText (std::string_view text);
    void sendBinary (std::string_view bytes);

    /** The next message; throws when the connection closes first or the time runs out. */
    Message read();
    Message read (std::chrono::milliseconds timeout);

    /** The next text message; throws when a binary one comes instead. */
    std::string readText();

    /** Reads until the server closes the connection and returns how; every message that
        arrived before is appended to messagesBefore when given. Throws when the time runs out.
    */
    Close waitForClose (std::chrono::milliseconds timeout, std::vector<Message>* messagesBefore = nullptr);

    /** True when nothing arrives (no message, no close) within the time; the client stays
        usable, and whatever arrives later is read next.
    */
    bool isSilentFor (std::chrono::milliseconds duration);

    /** Sends a close frame and waits for the server's answer. */
    void close();

    /** The subprotocol the server named in its answer; empty when none. */
    std::string getAcceptedSubprotocol() const;

    int getLocalPort() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace support
