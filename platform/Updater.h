#pragma once

namespace platform
{

/** Keeps the application up to date. The host starts it once at launch and asks it to check
    when the user picks "Check for updates..." from the tray menu. Both calls come on the
    message thread.
*/
class Updater
{
public:
    virtual ~Updater() = default;

    /** Called once when the host starts. */
    virtual void start() = 0;

    /** Called each time the user asks for a check; shows its own windows. */
    virtual void checkForUpdates() = 0;
};

} // namespace platform
