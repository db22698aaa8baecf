#include "net/ServerThread.h"

#include "platform/Diagnostics.h"
#include "platform/ThreadName.h"

namespace net
{

ServerThread::ServerThread (const juce::String& threadName,
                            Callbacks callbacksToUse,
                            std::function<std::unique_ptr<DeferQueue>()> makeDeferQueueToUse)
    : juce::Thread (threadName),
      callbacks (std::move (callbacksToUse)),
      makeDeferQueue (std::move (makeDeferQueueToUse))
{
    jassert (callbacks.serve && callbacks.closeServer);
}

ServerThread::~ServerThread()
{
    stop();
}

void ServerThread::start()
{
    startThread();
}

platform::RealtimeThreadStart ServerThread::startRealtime (const platform::RealtimeThreadOptions& options)
{
    return platform::startRealtimeThread (*this, options);
}

void ServerThread::requestStop()
{
    const std::scoped_lock lock { stopMutex };
    stopRequested = true;

    // A loop that has returned drops the task, so waiting here for room in its queue cannot
    // block for good. The loop runs on this object's thread, which is joined before it goes.
    if (loop != nullptr)
        loop->defer ([this] { callbacks.closeServer(); });
}

void ServerThread::stop()
{
    requestStop();
    waitForThreadToExit (-1);
}

bool ServerThread::bindUnlessStopping (EventLoop& loopToPublish, const std::function<void()>& bind)
{
    const std::scoped_lock lock { stopMutex };

    if (stopRequested)
        return false;

    bind();
    loop = &loopToPublish;
    return true;
}

void ServerThread::run()
{
    // JUCE's own naming fails for names over 15 characters and leaves the process's name.
    platform::setCurrentThreadName (getThreadName().toStdString());

    try
    {
        EventLoop eventLoop { makeDeferQueue ? makeDeferQueue() : nullptr };

        // Unpublished before the loop goes, however serve() is left.
        struct Unpublish
        {
            ServerThread& owner;

            ~Unpublish()
            {
                const std::scoped_lock lock { owner.stopMutex };
                owner.loop = nullptr;
            }
        } unpublish { *this };

        callbacks.serve (eventLoop);
    }
    catch (const std::exception& error)
    {
        platform::logLine (error.what());
    }
    catch (...)
    {
        platform::logLine (unknownExceptionText);
    }

    if (callbacks.serverStopped)
        callbacks.serverStopped();
}

} // namespace net
