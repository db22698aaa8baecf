#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace platform
{

/** Turns SIGINT, SIGTERM, SIGHUP and SIGQUIT into an ordinary quit request on the message
    thread, so that a host with no tray icon to click can still be stopped, and a host whose
    terminal closes still saves its settings and ends its children on the way out. A SIGHUP
    that was ignored when the watcher came (a host started with nohup) stays ignored.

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

    /** While one lives, the watched signals end the process at once, as if no handler were
        there: for a step that keeps the message thread waiting on someone else, such as a
        keyring that asks the user to unlock it. The message loop could not take the request
        before the step ends, which may be never. Only for steps with nothing to save. */
    class BlockingStep
    {
    public:
        BlockingStep();
        ~BlockingStep();

        BlockingStep (const BlockingStep&) = delete;
        BlockingStep& operator= (const BlockingStep&) = delete;
    };

    QuitSignalWatcher (const QuitSignalWatcher&) = delete;
    QuitSignalWatcher& operator= (const QuitSignalWatcher&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace platform
