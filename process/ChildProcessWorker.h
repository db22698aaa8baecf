#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

/** The child side of a pipe to the host, as juce::ChildProcessWorker is, and speaking its wire
    protocol: the same command-line argument, message header, start, kill and ping messages.

    What differs: the pipe is read by a thread that sleeps until bytes arrive, where JUCE's
    looks every 30 ms. A worker lives as long as its page plays, so that thread would otherwise
    wake the worker about 33 times a second for nothing.

    Its owner hands it what to call; the destructor ends the connection and its threads, so no
    callback runs once it is gone. An owner whose members the callbacks reach calls disconnect()
    in its own destructor, before those members go. */
class ChildProcessWorker final
{
public:
    /** What the pipe reports; each may be empty. */
    struct Callbacks
    {
        /** A message from the host, on the pipe's own thread. */
        std::function<void (const juce::MemoryBlock& message)> onMessage {};

        /** The host's start message arrived, on the pipe's own thread. */
        std::function<void()> onConnectionMade {};

        /** The host is gone: on the pipe's own thread when the pipe failed or stayed silent, on
            the message thread when the host sent its kill message or a ping could not be sent. */
        std::function<void()> onConnectionLost {};
    };

    explicit ChildProcessWorker (Callbacks callbacks);

    /** disconnect(). */
    ~ChildProcessWorker();

    /** When the command line (trimmed) begins with "--" + commandLineUniqueID + ":", connects to
        the pipe named after it, up to the first blank, and starts pinging the host. timeoutMs
        (0 or less means 8000) is how long this side waits without hearing from the host before
        it counts the connection as lost. False when the command line is not for this id or the
        pipe could not be opened. */
    bool initialiseFromCommandLine (const juce::String& commandLine, const juce::String& commandLineUniqueID, int timeoutMs = 0);

    /** False when there is no connection or the message could not be written. Any thread. */
    bool sendMessageToCoordinator (const juce::MemoryBlock& message);

    /** Ends the connection and its threads, without a report. */
    void disconnect();

    ChildProcessWorker (const ChildProcessWorker&) = delete;
    ChildProcessWorker& operator= (const ChildProcessWorker&) = delete;

private:
    struct Connection;

    const Callbacks callbacks;
    std::unique_ptr<Connection> connection;
};
