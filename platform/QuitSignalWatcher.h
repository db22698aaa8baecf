#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace platform
{

/** Turns SIGINT and SIGTERM into an ordinary quit request on the message thread, so that a host
    with no tray icon to click can still be stopped and still saves its settings on the way out.

    The signal handler itself only writes one byte to a pipe (the one thing it may safely do);
    the message loop watches the pipe and calls onQuitRequested on the message thread, once per
    signal. At most one watcher exists at a time; the destructor puts back the handlers that were
    there before.
*/
class QuitSignalWatcher
{
public:
    explicit QuitSignalWatcher (std::function<void()> onQuitRequested);
    ~QuitSignalWatcher();

    QuitSignalWatcher (const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator= (const QuitSignalWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
