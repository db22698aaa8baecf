#pragma once

// Reads the request head of a new socket; included only by the server's .cpp files.

#include "net/ServerState.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>
#include <optional>

namespace net
{

/** A newly accepted socket up to the upgrade decision: reads the HTTP request head within
    the header limit and the request time-out, then closes the socket without a byte,
    answers 403, or hands the socket to a WebSocketSession. Anything that is not a complete
    WebSocket upgrade request is closed without an answer. The request head is wiped when
    the session ends, since it may carry a bearer token.
*/
class HttpUpgradeSession final : public std::enable_shared_from_this<HttpUpgradeSession>,
                                 private PendingSocket
{
public:
    HttpUpgradeSession (boost::asio::ip::tcp::socket&& socket, std::shared_ptr<ServerCore::State> state);
    ~HttpUpgradeSession() override;

    void start();

private:
    void abandon() override;
    void onRead (boost::beast::error_code ec, std::size_t bytes);
    void decide();
    void forbid();
    void closeSocket();
    void wipeRequestHead() noexcept;

    std::shared_ptr<ServerCore::State> state;
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser;
};

} // namespace net
