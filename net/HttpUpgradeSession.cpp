#include "net/HttpUpgradeSession.h"

#include "net/WebSocketSession.h"
#include "platform/SecureWipe.h"

#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>

namespace net
{

namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace
{

using Request = http::request<http::empty_body>;

class BeastUpgradeRequest final : public UpgradeRequest
{
public:
    explicit BeastUpgradeRequest (const Request& r) : request (r) {}

    std::string_view getHeader (std::string_view name) const override
    {
        const auto field = request.find (beast::string_view (name.data(), name.size()));

        if (field == request.end())
            return {};

        return { field->value().data(), field->value().size() };
    }

    std::string_view getTarget() const override
    {
        return { request.target().data(), request.target().size() };
    }

private:
    const Request& request;
};

bool hasToken (const Request& request, http::field field, const char* token)
{
    const auto found = request.find (field);
    return found != request.end() && http::token_list { found->value() }.exists (token);
}

/** Every condition under which Beast's accept would write an error answer of its own (or an
    interim "100 Continue"), so that such a request is closed without any answer instead.
*/
bool isCompleteUpgrade (const Request& request)
{
    constexpr std::size_t encodedKeyLength = 24;  // base64 of the 16-byte nonce

    return request.version() == 11
        && request.method() == http::verb::get
        && request.count (http::field::host) > 0
        && request.count (http::field::expect) == 0
        && hasToken (request, http::field::connection, "upgrade")
        && hasToken (request, http::field::upgrade, "websocket")
        && request[http::field::sec_websocket_key].size() == encodedKeyLength
        && request[http::field::sec_websocket_version] == "13";
}

} // namespace

HttpUpgradeSession::HttpUpgradeSession (boost::asio::ip::tcp::socket&& socket,
                                        std::shared_ptr<ServerCore::State> serverState)
    : state (std::move (serverState)),
      stream (std::move (socket))
{
    state->pendingSockets.insert (this);
}

HttpUpgradeSession::~HttpUpgradeSession()
{
    wipeRequestHead();
    state->pendingSockets.erase (this);
}

void HttpUpgradeSession::start()
{
    parser.emplace();
    parser->header_limit (static_cast<std::uint32_t> (state->settings.maxHeaderSize));
    stream.expires_after (state->settings.requestTimeout);
    http::async_read_header (stream, buffer, *parser,
                             beast::bind_front_handler (&HttpUpgradeSession::onRead, shared_from_this()));
}

void HttpUpgradeSession::abandon()
{
    closeSocket();
}

void HttpUpgradeSession::onRead (beast::error_code ec, std::size_t)
{
    // Too large, timed out, malformed or cut off: no answer at all.
    if (ec)
    {
        closeSocket();
        return;
    }

    decide();
}

void HttpUpgradeSession::decide()
{
    const auto& request = parser->get();

    // A client must wait for the answer before it sends frames; bytes already sent after the
    // head (or a request body) would be lost by the handshake, so such a request is refused.
    if (! isCompleteUpgrade (request) || buffer.size() > 0)
    {
        closeSocket();
        return;
    }

    auto decision = UpgradeDecision::refuse();

    if (state->handlers.onUpgrade)
        callHandler ("upgrade", [&] { decision = state->handlers.onUpgrade (BeastUpgradeRequest { request }); });

    switch (decision.kind)
    {
        case UpgradeDecision::Kind::refuse:
            closeSocket();
            return;

        case UpgradeDecision::Kind::forbid:
            forbid();
            return;

        case UpgradeDecision::Kind::accept:
            break;
    }

    state->pendingSockets.erase (this);
    stream.expires_never();
    auto session = std::make_shared<WebSocketSession> (std::move (stream), state);
    session->start (request, decision.subprotocol);
}

void HttpUpgradeSession::forbid()
{
    static constexpr std::string_view answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

    boost::asio::async_write (stream, boost::asio::buffer (answer.data(), answer.size()),
                              [self = shared_from_this()] (beast::error_code, std::size_t) { self->closeSocket(); });
}

void HttpUpgradeSession::wipeRequestHead() noexcept
{
    // A worker's page offers its bearer token as a subprotocol, so the head holds a secret:
    // once in the bytes read from the socket, once more in the parsed field values.
    buffer.clear();
    const auto storage = buffer.prepare (buffer.capacity());
    platform::secureWipe (storage.data(), storage.size());

    if (parser.has_value())
        for (const auto& field : parser->get())
            platform::secureWipe (const_cast<char*> (field.value().data()), field.value().size());
}

void HttpUpgradeSession::closeSocket()
{
    beast::error_code ignored;
    stream.socket().shutdown (boost::asio::ip::tcp::socket::shutdown_both, ignored);
    stream.close();
}

} // namespace net
