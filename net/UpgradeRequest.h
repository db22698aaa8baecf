#pragma once

#include <string>
#include <string_view>

namespace net
{

/** The HTTP request head of a WebSocket upgrade, as the server's upgrade handler sees it. */
class UpgradeRequest
{
public:
    virtual ~UpgradeRequest() = default;

    /** The value of the first header field of this name (any letter case); empty when the
        request has no such field.
    */
    virtual std::string_view getHeader (std::string_view name) const = 0;

    /** The request target, such as "/" or "/some/path?query". */
    virtual std::string_view getTarget() const = 0;
};

/** What a server's upgrade handler decides, before anything is written to the socket. */
struct UpgradeDecision
{
    enum class Kind
    {
        refuse,  // close the socket without writing a single byte
        forbid,  // answer "HTTP/1.1 403 Forbidden" with an empty body, then close
        accept   // complete the WebSocket handshake
    };

    Kind kind = Kind::refuse;

    /** The subprotocol named in the answer when accepting; empty names none. */
    std::string subprotocol;

    static UpgradeDecision refuse() { return { Kind::refuse, {} }; }
    static UpgradeDecision forbid() { return { Kind::forbid, {} }; }
    static UpgradeDecision accept (std::string subprotocol = {}) { return { Kind::accept, std::move (subprotocol) }; }
};

} // namespace net
