#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

/** One end of the pair of named pipes between a parent and a child process, speaking the
    framing of juce::InterprocessConnection over juce::NamedPipe, so that either end may be
    JUCE's own: the parent creates "<path>_in", which it reads, and "<path>_out", which it
    writes; each message is a 32-bit magic number and a 32-bit size, both little-endian, then
    the bytes.

    Unlike JUCE's pipe, the reading thread sleeps until bytes arrive (or the time-out passes, or
    the connection is closed) instead of waking every 30 ms to look: a host with many children
    has as many of these threads.

    The owner hands it its callbacks, starts the reading thread once it is fully made
    (startReading), and calls disconnect in its own destructor, so that no callback can reach
    it while it goes; the reading thread is joined by this object, also when it is destroyed. */
class PipeConnection final
{
public:
    enum class Notify
    {
        no,
        yes,
    };

    /** Which end of the pair this is. */
    enum class End
    {
        parent,   // creates both pipes, reads "<path>_in", writes "<path>_out", removes them
        child,    // opens the parent's pipes: reads "<path>_out", writes "<path>_in"
    };

    /** What the pipe reports. */
    struct Callbacks
    {
        /** A whole message, on the reading thread. */
        std::function<void (const juce::MemoryBlock& message)> onMessage;

        /** The other end's pipe is gone, silent for the time-out, or sent what is not a message:
            on the reading thread, or on the thread that disconnects. Called at most once. */
        std::function<void()> onLost;
    };

    /** Creates (parent) or opens (child) the pipes; check isOpen(). magicHeader is the number
        that starts every message. timeoutMs: how long the reader waits for the other end's next
        bytes before it counts the connection as lost. */
    PipeConnection (const juce::String& pipePath, juce::uint32 magicHeader, int timeoutMs, Callbacks callbacks, End end = End::parent);

    PipeConnection (const PipeConnection&) = delete;
    PipeConnection& operator= (const PipeConnection&) = delete;

    /** Stops the reading thread and closes the pipes without notifying. */
    ~PipeConnection();

    /** True while the pipes exist and no loss was found. On the owner's thread. */
    bool isOpen() const noexcept { return readEnd >= 0 && ! lost; }

    /** Starts the reading thread: messages and the loss arrive on it from now on. */
    void startReading();

    /** Opens the end the other side reads, which succeeds only once that side has opened it:
        0 when it is open, else the error (ENXIO while it has not opened it yet). A child's end
        opens at once, as the parent holds its reading end open from the start. */
    int openWriteEnd();

    /** Writes one message, waiting up to the time-out while the pipe is full. False when the
        write end is not open, the child has gone or the time-out passed. Any thread. */
    bool sendMessage (const juce::MemoryBlock& message);

    /** Stops the reading thread and closes the pipes. With Notify::yes, connectionLost is called
        here unless it was already. Not from the reading thread itself. */
    void disconnect (Notify notify = Notify::yes);

private:
    /** Calls onLost unless it was already. */
    void reportLost();

    void readMessages();
    bool readExactly (void* destination, std::size_t size);
    bool waitFor (int descriptor, short events);
    void removePipes();

    const juce::String inPath, outPath;   // the pipe this end reads, and the one it writes
    const End end;
    const juce::uint32 magicHeader;
    const int timeoutMs;
    const Callbacks callbacks;

    // Both made by the constructor: closed and removed by disconnect, when the reader has ended.
    int readEnd = -1;
    int stopSignal = -1;                          // an eventfd that ends every wait on the pipes
    std::mutex writeMutex;                        // whole messages, one at a time
    int writeEnd = -1;                            // guarded by writeMutex
    std::atomic<bool> lost { false };
    std::atomic<bool> lossReported { false };
    std::thread reader;
};
