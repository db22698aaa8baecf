#include "process/PipeConnection.h"

#include "platform/ThreadName.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>

namespace
{
constexpr const char* readerThreadName = "Child pipe";

void ignoreSignal (int) {}

/** A write to a pipe whose child has gone raises SIGPIPE, which would end the host; with a
    handler of its own the write fails with EPIPE instead. A handler, not SIG_IGN, so that the
    children, which inherit ignored signals across exec, keep the default. JUCE's own pipes do
    the same. */
void catchBrokenPipes()
{
    static std::once_flag once;
    std::call_once (once, []
    {
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction (SIGPIPE, &action, nullptr);
    });
}

int createFifoAndOpenForReading (const juce::String& outPath, const juce::String& inPath)
{
    if (::mkfifo (inPath.toRawUTF8(), 0666) != 0)
        return -1;

    if (::mkfifo (outPath.toRawUTF8(), 0666) != 0)
    {
        ::unlink (inPath.toRawUTF8());
        return -1;
    }

    // Opened for reading and writing, as JUCE does: the open does not wait for the child, and
    // the pipe never reads as ended, so a silent child is found by the time-out and the pings.
    const auto descriptor = ::open (inPath.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
    {
        ::unlink (inPath.toRawUTF8());
        ::unlink (outPath.toRawUTF8());
    }

    return descriptor;
}
} // namespace

PipeConnection::PipeConnection (const juce::String& pipePath,
                                juce::uint32 magicHeaderToUse,
                                int timeoutMsToUse,
                                Callbacks callbacksToUse,
                                End endToUse)
    : inPath (pipePath + (endToUse == End::parent ? "_in" : "_out")),
      outPath (pipePath + (endToUse == End::parent ? "_out" : "_in")),
      end (endToUse),
      magicHeader (magicHeaderToUse),
      timeoutMs (timeoutMsToUse),
      callbacks (std::move (callbacksToUse))
{
    jassert (callbacks.onMessage && callbacks.onLost);
    catchBrokenPipes();
    stopSignal = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (stopSignal >= 0)
        readEnd = end == End::parent ? createFifoAndOpenForReading (outPath, inPath)
                                     : ::open (inPath.toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);

    // A connection that never opened has nothing to report lost.
    lossReported = readEnd < 0;
}

PipeConnection::~PipeConnection()
{
    disconnect (Notify::no);

    if (stopSignal >= 0)
        ::close (stopSignal);
}

void PipeConnection::startReading()
{
    if (isOpen() && ! reader.joinable())
        reader = std::thread ([this]   // joined in disconnect(), which the destructor runs
        {
            platform::setCurrentThreadName (readerThreadName);
            readMessages();
        });
}

int PipeConnection::openWriteEnd()
{
    const std::lock_guard lock (writeMutex);

    if (writeEnd >= 0)
        return 0;

    if (readEnd < 0)
        return EBADF;

    // Without waiting: this fails with ENXIO until the child has opened its reading end.
    writeEnd = ::open (outPath.toRawUTF8(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writeEnd >= 0 ? 0 : errno;
}

bool PipeConnection::sendMessage (const juce::MemoryBlock& message)
{
    const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian (magicHeader),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) message.getSize()) };
    juce::MemoryBlock frame (sizeof (header) + message.getSize());
    frame.copyFrom (header, 0, sizeof (header));
    frame.copyFrom (message.getData(), sizeof (header), message.getSize());

    const std::lock_guard lock (writeMutex);

    if (writeEnd < 0)
        return false;

    const auto* bytes = static_cast<const char*> (frame.getData());
    auto remaining = frame.getSize();

    while (remaining > 0)
    {
        const auto written = ::write (writeEnd, bytes, remaining);

        if (written > 0)
        {
            bytes += written;
            remaining -= (std::size_t) written;
        }
        else if (written < 0 && errno == EINTR)
            continue;
        else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (! waitFor (writeEnd, POLLOUT))
                return false;
        }
        else
            return false;
    }

    return true;
}

void PipeConnection::disconnect (Notify notify)
{
    if (stopSignal >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (stopSignal, &one, sizeof one);
    }

    if (reader.joinable())
        reader.join();

    {
        const std::lock_guard lock (writeMutex);

        if (writeEnd >= 0)
            ::close (std::exchange (writeEnd, -1));
    }

    removePipes();

    if (notify == Notify::yes)
        reportLost();
    else
        lossReported = true;
}

void PipeConnection::reportLost()
{
    lost = true;

    if (! lossReported.exchange (true))
        callbacks.onLost();
}

void PipeConnection::removePipes()
{
    if (readEnd < 0)
        return;

    // The pipes are the parent's: a child only lets go of them.
    if (end == End::parent)
    {
        ::unlink (inPath.toRawUTF8());
        ::unlink (outPath.toRawUTF8());
    }

    ::close (std::exchange (readEnd, -1));
}

//==============================================================================
void PipeConnection::readMessages()
{
    for (;;)
    {
        juce::uint32 header[2] {};

        if (! readExactly (header, sizeof (header)))
            break;

        // Anything but a message header means the two ends no longer agree on where a message
        // starts; JUCE's own reader stops there too.
        if (juce::ByteOrder::swapIfBigEndian (header[0]) != magicHeader)
            break;

        const auto size = (int) juce::ByteOrder::swapIfBigEndian (header[1]);

        if (size <= 0)
            continue;

        juce::MemoryBlock message ((std::size_t) size);

        if (! readExactly (message.getData(), message.getSize()))
            break;

        callbacks.onMessage (message);
    }

    reportLost();
}

bool PipeConnection::readExactly (void* destination, std::size_t size)
{
    auto* bytes = static_cast<char*> (destination);

    while (size > 0)
    {
        const auto received = ::read (readEnd, bytes, size);

        if (received > 0)
        {
            bytes += received;
            size -= (std::size_t) received;
        }
        else if (received < 0 && errno == EINTR)
            continue;
        else if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (! waitFor (readEnd, POLLIN))
                return false;
        }
        else
            return false;
    }

    return true;
}

bool PipeConnection::waitFor (int descriptor, short events)
{
    pollfd waits[2] = { { descriptor, events, 0 }, { stopSignal, POLLIN, 0 } };

    for (;;)
    {
        const auto ready = ::poll (waits, 2, timeoutMs);

        if (ready < 0 && errno == EINTR)
            continue;

        // Ended by the stop signal, the time-out or an error: no more waiting on this pipe.
        return ready > 0 && waits[1].revents == 0 && (waits[0].revents & events) != 0;
    }
}
