#pragma once

#include <juce_events/juce_events.h>

#include <memory>

/** The child side of a pipe to the host, as juce::ChildProcessWorker is, and speaking its wire
    protocol: the same command-line argument, message header, start, kill and ping messages.

    What differs: the pipe is read by a thread that sleeps until bytes arrive, where JUCE's
    looks every 30 ms. A worker lives as long as its page plays, so that thread would otherwise
    wake the worker about 33 times a second for nothing.

    A derived class calls disconnect in its own destructor, so that no callback from the pipe's
    threads can reach it while it is being destroyed. */
class ChildProcessWorker
{
public:
    ChildProcessWorker();
    virtual ~ChildProcessWorker();

    /** When the command line (trimmed) begins with "--" + commandLineUniqueID + ":", connects to
        the pipe named after it, up to the first blank, and starts pinging the host. timeoutMs
        (0 or less means 8000) is how long this side waits without hearing from the host before
        it counts the connection as lost. False when the command line is not for this id or the
        pipe could not be opened. */
    bool initialiseFromCommandLine (const juce::String& commandLine, const juce::String& commandLineUniqueID, int timeoutMs = 0);

    /** False when there is no connection or the message could not be written. Any thread. */
    bool sendMessageToCoordinator (const juce::MemoryBlock& message);

    /** A message from the host, on the pipe's own thread. */
    virtual void handleMessageFromCoordinator (const juce::MemoryBlock& message);

    /** The host's start message arrived, on the pipe's own thread. */
    virtual void handleConnectionMade();

    /** The host is gone: on the pipe's own thread when the pipe failed or stayed silent, on the
        message thread when the host sent its kill message or a ping could not be sent. */
    virtual void handleConnectionLost();

    /** Ends the connection and its threads, without a report. */
    void disconnect();

    ChildProcessWorker (const ChildProcessWorker&) = delete;
    ChildProcessWorker& operator= (const ChildProcessWorker&) = delete;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
