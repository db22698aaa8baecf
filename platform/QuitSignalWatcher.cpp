#include "platform/QuitSignalWatcher.h"

#include "platform/FileDescriptor.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace platform
{

namespace
{
// SIGHUP comes when the terminal the host was started from closes, SIGQUIT from Ctrl+\.
constexpr int watchedSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };

// The handler can reach nothing but a global; this is the write end of the current watcher's pipe.
std::atomic<int> signalPipeWriteEnd { -1 };

// How many blocking steps run now; while any does, a signal ends the process.
std::atomic<int> blockingSteps { 0 };

static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads these atomics");

void writeSignalToPipe (int signalNumber)
{
    if (blockingSteps.load() > 0)
    {
        // The default action, taken once this handler returns: the process ends by the signal.
        ::signal (signalNumber, SIG_DFL);
        ::raise (signalNumber);
        return;
    }

    const auto savedErrno = errno;
    const char byte = 1;

    if (const auto fd = signalPipeWriteEnd.load(); fd >= 0)
    {
        // A full pipe already holds a quit request; nothing is lost by dropping this one.
        [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
    }

    errno = savedErrno;
}

std::array<int, 2> makeSignalPipe()
{
    std::array<int, 2> ends {};

    // Non-blocking, so that neither the handler nor the drain can ever wait on it.
    if (::pipe2 (ends.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error ("Could not create the pipe for quit signals");

    return ends;
}
} // namespace

struct QuitSignalWatcher::Impl
{
    Impl (std::function<void()> callback, std::array<int, 2> pipeEnds)
        : onQuitRequested (std::move (callback)), readEnd (pipeEnds[0]), writeEnd (pipeEnds[1])
    {
        jassert (signalPipeWriteEnd.load() < 0); // only one watcher at a time
        signalPipeWriteEnd = writeEnd.get();

        juce::LinuxEventLoop::registerFdCallback (readEnd.get(), [this] (int fd) { drainPipe (fd); });

        struct sigaction action {};
        action.sa_handler = writeSignalToPipe;
        action.sa_flags = SA_RESTART;
        sigemptyset (&action.sa_mask);

        for (size_t i = 0; i < std::size (watchedSignals); ++i)
        {
            sigaction (watchedSignals[i], nullptr, &previousActions[i]);

            // A host started with nohup was asked to outlive its terminal.
            if (watchedSignals[i] == SIGHUP && previousActions[i].sa_handler == SIG_IGN)
                continue;

            sigaction (watchedSignals[i], &action, nullptr);
        }
    }

    ~Impl()
    {
        for (size_t i = 0; i < std::size (watchedSignals); ++i)
            sigaction (watchedSignals[i], &previousActions[i], nullptr);

        auto ours = writeEnd.get();
        signalPipeWriteEnd.compare_exchange_strong (ours, -1);
        juce::LinuxEventLoop::unregisterFdCallback (readEnd.get());
    }

    void drainPipe (int fd)
    {
        char bytes[16];
        ssize_t count = 0;

        while ((count = ::read (fd, bytes, sizeof (bytes))) > 0)
            for (ssize_t i = 0; i < count; ++i)
                onQuitRequested();
    }

    std::function<void()> onQuitRequested;
    FileDescriptor readEnd, writeEnd;
    struct sigaction previousActions[std::size (watchedSignals)] {};
};

QuitSignalWatcher::QuitSignalWatcher (std::function<void()> onQuitRequested)
    : impl (std::make_unique<Impl> (std::move (onQuitRequested), makeSignalPipe()))
{
}

QuitSignalWatcher::~QuitSignalWatcher() = default;

QuitSignalWatcher::BlockingStep::BlockingStep() { ++blockingSteps; }

QuitSignalWatcher::BlockingStep::~BlockingStep() { --blockingSteps; }

} // namespace platform
