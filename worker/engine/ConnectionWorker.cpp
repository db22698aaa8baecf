#include "worker/engine/ConnectionWorker.h"

#include "platform/Diagnostics.h"
#include "worker/engine/PluginWindow.h"

namespace
{

constexpr auto timerPeriod = std::chrono::milliseconds (50);
constexpr auto saveAfterChangeDelay = std::chrono::milliseconds (100);
constexpr auto periodicSaveInterval = std::chrono::milliseconds (5000);
constexpr auto windowMovedReportDelay = std::chrono::milliseconds (300);
constexpr auto notForegroundReportDelay = std::chrono::milliseconds (200);

} // namespace

ConnectionWorker::ConnectionWorker (const juce::PluginDescription& description,
                                    int bufferSizeToUse,
                                    int sampleRateToUse,
                                    const std::string& keySeed,
                                    Callbacks callbacksToUse,
                                    PluginFormatsSetup addPluginFormatsToUse)
    : bufferSize (bufferSizeToUse),
      sampleRate (sampleRateToUse),
      callbacks (std::move (callbacksToUse)),
      addPluginFormats (addPluginFormatsToUse != nullptr
                            ? std::move (addPluginFormatsToUse)
                            : PluginFormatsSetup ([] (juce::AudioPluginFormatManager& formats) { formats.addDefaultFormats(); })),
      blockProcessor (bufferSizeToUse, sampleRateToUse, callbacks.onLatencyChanged),
      keyListener (std::make_unique<QuorvelKeyListener> (callbacks.onKey)),
      signingContext (keySeed.data(), keySeed.size())
{
    // Copied before the wake thread starts, so that nothing can throw while it runs unjoined.
    pluginDescription = std::make_unique<juce::PluginDescription> (description);
    auto loadTask = Task ([this] { loadPlugin(); });
    stateDecoder = std::make_unique<StateDecoder> ([this] (StateDecoder::Decoded&& decoded) { stateDecoded (std::move (decoded)); });

    wakeThread = std::make_unique<std::thread> ([this] { runWakeLoop(); });
    postTask (std::move (loadTask));
}

ConnectionWorker::~ConnectionWorker()
{
    // Ends the decoder's wait for room in the queue, then its thread: no state arrives later.
    stopWakeThread = true;
    decodedStateHandled.release();
    stateDecoder.reset();

    stopTimer();
    cancelPendingUpdate();

    pluginWindow.reset();
    callbacks.onForegroundChanged (false);

    if (pluginInstance != nullptr)
    {
        blockProcessor.stop();
        pluginInstance->removeListener (this);
        pluginInstance.reset();
    }

    stopWakeThread = true;
    wakeSemaphore.release();
    wakeThread->join();
    wakeThread.reset();

    // The signing context wipes its private key as it is destroyed with the other members.
}

//==============================================================================
void ConnectionWorker::postTask (Task&& task)
{
    // A full queue drops the task: the caller's object still holds it and destroys it. The
    // next drain says so, once for all dropped since the last: this thread may be real-time.
    if (! taskQueue.tryPush (std::move (task)))
        droppedTasks.fetch_add (1, std::memory_order_relaxed);

    wakeSemaphore.release();
}

void ConnectionWorker::runWakeLoop()
{
    // Posting a JUCE message allocates, so the real-time thread only releases the semaphore and
    // this thread turns that into the message that drains the queue. Named so that it can be told
    // apart from the real-time server thread in a debugger, top or /proc.
    juce::Thread::setCurrentThreadName (wakeThreadName);

    // Sleeps until a release: every task and the stop request release the semaphore, so a
    // wait with a time limit would only wake this thread for nothing while audio runs.
    for (;;)
    {
        wakeSemaphore.acquire();

        if (stopWakeThread)
            return;

        triggerAsyncUpdate();
    }
}

void ConnectionWorker::handleAsyncUpdate()
{
    Task task;

    while (taskQueue.tryPop (task))
    {
        try
        {
            auto running = std::move (task);
            running();
        }
        catch (const std::exception& error)
        {
            platform::logLine (error.what());
        }
        catch (...)
        {
            platform::logLine ("A task failed with an unknown exception");
        }
    }

    if (const auto dropped = droppedTasks.exchange (0, std::memory_order_relaxed); dropped > 0)
        platform::logLine ("WARNING: the plug-in engine's task queue (", taskQueueCapacity, " entries) was full: dropped ", dropped,
                           dropped == 1 ? " operation" : " operations");
}

//==============================================================================
void ConnectionWorker::setStayOnTop (bool shouldStayOnTop)
{
    postTask ([this, shouldStayOnTop]
    {
        if (stayOnTop == shouldStayOnTop)
            return;

        stayOnTop = shouldStayOnTop;
        applyWindowVisibility();
    });
}

void ConnectionWorker::setKeyboardEnabled (bool isEnabled)
{
    postTask ([this, isEnabled] { keyboardEnabled = isEnabled; });
}

void ConnectionWorker::requestSave()
{
    stateDirty = false;
    lastSaveTime = Clock::now();
    postTask ([this, after = lastStateSubmitted.load()] { saveAfterStates (after); });
}

//==============================================================================
void ConnectionWorker::loadPlugin()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (formatManager == nullptr)
    {
        formatManager = std::make_unique<juce::AudioPluginFormatManager>();
        addPluginFormats (*formatManager);
    }

    // Created at the worker's own rate and block size: some plug-ins settle their rate-dependent
    // tables when they are created and ignore a later change of rate. A VST2 plug-in that asks
    // the host while it is created is told these too (cmake/Vst2CreationRate.cmake).
    // The format may deliver the instance in a later message, after this object is gone: the
    // weak reference is tested on the message thread, and a late instance dies with the lambda.
    formatManager->createPluginInstanceAsync (*pluginDescription, double (sampleRate), bufferSize,
                                              [self = juce::WeakReference<ConnectionWorker> (this)] (std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                                     const juce::String&)
                                              {
                                                  if (auto* worker = self.get())
                                                      worker->pluginCreated (std::move (instance));
                                              });
}

void ConnectionWorker::pluginCreated (std::unique_ptr<juce::AudioPluginInstance> instance)
{
    if (instance == nullptr)
    {
        callbacks.onError (failedToInitializeText);
        return;
    }

    blockProcessor.configure (*instance);

    // The table is complete before the plug-in can reach a listener that reads it.
    buildParameterTable (*instance);
    instance->addListener (this);

    blockProcessor.prepare (*instance);

    pluginInstance = std::move (instance);
    lastParameterChangeTime = Clock::now();
    refreshParameterValues();
    blockProcessor.start (*pluginInstance, parametersByIndex);

    callbacks.onLoaded();
    loadTime = Clock::now();
    startTimer (int (timerPeriod.count()));
}

//==============================================================================
void ConnectionWorker::timerCallback()
{
    const auto now = Clock::now();

    if (stateDirty && now - lastParameterChangeTime.load() > saveAfterChangeDelay)
    {
        stateDirty = false;
        lastSaveTime = Clock::now();
        postTask ([this] { saveState (false); });
    }

    if (now - lastSaveTime.load() > periodicSaveInterval)
    {
        stateDirty = false;
        lastSaveTime = Clock::now();
        postTask ([this] { saveState (true); });
    }

    if (windowMoved && now - windowMovedTime > windowMovedReportDelay)
        postTask ([this] { reportWindowMoved(); });

    if (notForegroundPending && now - loadTime > notForegroundReportDelay)
    {
        notForegroundPending = false;
        postTask ([this] { reportNotForeground(); });
    }
}

void ConnectionWorker::reportWindowMoved()
{
    // The window may have moved on since the timer posted this (a busy machine can hold the task
    // back for longer than the window rests): only a window that is still at rest is reported,
    // else the timer posts again once it is. The timer may also post this twice before it has
    // run; the move is reported once. And a window that went away and came back before it
    // settled (the window manager framing it, a step back in a drag) is where it was reported.
    if (Clock::now() - windowMovedTime <= windowMovedReportDelay)
        return;

    if (windowMoved.exchange (false) && windowPosition != reportedWindowPosition)
    {
        reportedWindowPosition = windowPosition;
        callbacks.onWindowMoved (windowPosition);
    }
}

void ConnectionWorker::reportNotForeground()
{
    callbacks.onForegroundChanged (false);
}
