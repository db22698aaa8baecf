#pragma once

#include "net/Connection.h"

#include <optional>

namespace net
{

/** A connection carrying the per-connection data of a server, made value-initialised at the
    upgrade and destroyed right after the close handler has returned.
*/
template <typename UserData>
class WebSocket final : public Connection
{
public:
    WebSocket() : userData (std::in_place) {}

    /** The connection's data; null once the close handler has returned. */
    UserData* getUserData() { return userData.has_value() ? &*userData : nullptr; }

private:
    void releaseUserData() override { userData.reset(); }

    std::optional<UserData> userData;
};

} // namespace net
