#pragma once

#include <memory>

namespace platform
{

/** Which of the keys and pointer buttons that can answer a question are down: Return (with the
    keypad's Enter, which the framework reports as Return), Escape, and any pointer button. */
struct HeldInput
{
    bool returnKey = false;
    bool escapeKey = false;
    bool pointerButton = false;

    /** As the events this process's windows have handled so far have it: the framework's own
        record, which follows presses and releases in the order they came. Message thread. */
    static HeldInput inHandledEvents();

    HeldInput operator| (const HeldInput& other) const
    {
        return { returnKey || other.returnKey, escapeKey || other.escapeKey, pointerButton || other.pointerButton };
    }
};

/** Asks the display server what is held down right now, over a connection of its own. That
    includes presses whose events have not reached this process yet, and keys or buttons held
    for other programs' windows. Without a display nothing is held. One thread at a time.
*/
class HeldInputOnTheServer
{
public:
    HeldInputOnTheServer();
    ~HeldInputOnTheServer();

    HeldInputOnTheServer (const HeldInputOnTheServer&) = delete;
    HeldInputOnTheServer& operator= (const HeldInputOnTheServer&) = delete;

    HeldInput now() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};

} // namespace platform
