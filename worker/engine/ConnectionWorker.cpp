#include "worker/engine/ConnectionWorker.h"

#include "integrity/SignedState.h"
#include "platform/Diagnostics.h"

#include <thread>

// Every task posted here captures this object. That is safe because the queue is this object's
// own TaskPump: its tasks run only in its drain on the message thread, and the destructor, also
// on the message thread, stops the pump before anything else goes.

namespace
{

constexpr auto timerPeriod = std::chrono::milliseconds (50);

/** How often the state decoder looks for room in a full task queue. */
constexpr auto queueRoomPollInterval = std::chrono::milliseconds (1);

std::string_view viewOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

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
      parameterWatch ({ .onChanged = [this] { saveSchedule.markChanged(); },
                        .onGestureBegin = callbacks.onParameterGestureBegin }),
      editorPresence ({ .onKey = callbacks.onKey,
                        .onWindowClosed = callbacks.onWindowClosed,
                        .onWindowMoved = callbacks.onWindowMoved,
                        .onForegroundChanged = callbacks.onForegroundChanged,
                        .isTrustQueryPending = [this] { return stateLoader.isTrustQueryPending(); },
                        .closeLater = [this] { postTask ([this] { closeEditor(); }); } }),
      pluginDescription (std::make_unique<juce::PluginDescription> (description)),
      signingContext (keySeed.data(), keySeed.size())
{
    stateDecoder = std::make_unique<StateDecoder> ([this] (StateDecoder::Decoded&& decoded) { stateDecoded (std::move (decoded)); });
    postTask ([this] { loadPlugin(); });
}

ConnectionWorker::~ConnectionWorker()
{
    // No task runs from here on. That also ends the decoder's wait for room in the queue, and
    // the release its wait for the task to run; then its thread ends: no state arrives later.
    taskPump.stop();
    decodedStateHandled.release();
    stateDecoder.reset();

    stopTimer();

    editorPresence.closeForShutdown();

    if (pluginInstance != nullptr)
    {
        blockProcessor.stop();
        pluginInstance->removeListener (this);
        pluginInstance.reset();
    }

    // The signing context wipes its private key as it is destroyed with the other members.
}

//==============================================================================
void ConnectionWorker::postTask (Task&& task)
{
    taskPump.post (std::move (task));
}

void ConnectionWorker::setStayOnTop (bool shouldStayOnTop)
{
    postTask ([this, shouldStayOnTop] { editorPresence.setStayOnTop (shouldStayOnTop); });
}

void ConnectionWorker::setKeyboardEnabled (bool isEnabled)
{
    postTask ([this, isEnabled] { editorPresence.setKeyboardEnabled (isEnabled); });
}

void ConnectionWorker::requestSave()
{
    saveSchedule.savedOnRequest();
    postTask ([this, after = lastStateSubmitted.load()] { saveAfterStates (after); });
}

void ConnectionWorker::requestOpenEditor (std::optional<WindowPosition> position)
{
    postTask ([this, position] { openEditor (position); });
}

void ConnectionWorker::requestCloseEditor()
{
    postTask ([this] { closeEditor(); });
}

void ConnectionWorker::requestTrustResolution (const juce::XmlElement& trustStore)
{
    postTask ([this, copy = std::make_shared<juce::XmlElement> (trustStore)] { applyTrustResolution (*copy); });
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
    parameterWatch.build (*instance);
    instance->addListener (this);

    blockProcessor.prepare (*instance);

    pluginInstance = std::move (instance);
    saveSchedule.restartChangeDelay();
    parameterWatch.refreshValues();
    blockProcessor.start (*pluginInstance, parameterWatch.getParametersByIndex());

    callbacks.onLoaded();
    editorPresence.pluginLoaded();
    startTimer (int (timerPeriod.count()));
}

void ConnectionWorker::timerCallback()
{
    const auto now = Clock::now();

    if (const auto save = saveSchedule.takeDueSave())
        postTask ([this, periodic = *save == SaveSchedule::Save::periodic] { saveState (periodic); });

    const auto due = editorPresence.takeDueReports (now);

    if (due.windowMoved)
        postTask ([this] { editorPresence.reportWindowMoved(); });

    if (due.notForeground)
        postTask ([this] { editorPresence.reportNotForeground(); });
}

//==============================================================================
bool ConnectionWorker::refreshParameterValues()
{
    return parameterWatch.refreshValues();
}

void ConnectionWorker::audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue)
{
    if (blockProcessor.isProcessing (processor))
        parameterWatch.parameterChanged (parameterIndex, newValue);
}

void ConnectionWorker::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    if (details.latencyChanged)
        blockProcessor.noteLatencyChanged();

    parameterWatch.pluginChanged (details.parameterInfoChanged, blockProcessor.isProcessing (processor));
}

void ConnectionWorker::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int parameterIndex)
{
    if (blockProcessor.isProcessing (processor))
        parameterWatch.gestureBegan (parameterIndex);
}

void ConnectionWorker::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* processor, int parameterIndex)
{
    if (blockProcessor.isProcessing (processor))
        parameterWatch.gestureEnded (parameterIndex);
}

//==============================================================================
// The editor window, message thread only.

void ConnectionWorker::openEditor (std::optional<WindowPosition> position)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pluginInstance != nullptr)
        editorPresence.open (*pluginInstance, position);
}

void ConnectionWorker::closeEditor()
{
    editorPresence.close();
}

void ConnectionWorker::applyWindowVisibility()
{
    editorPresence.applyVisibility();
}

//==============================================================================
// The page never sees or supplies a plug-in's raw state: states leave signed with this system's
// key, and come in through the SignedStateLoader. All of it runs on the message thread, as
// posted tasks.

juce::MemoryBlock ConnectionWorker::currentState()
{
    juce::MemoryBlock stateBlock;
    pluginInstance->getStateInformation (stateBlock);
    return stateBlock;
}

void ConnectionWorker::saveState (bool periodic)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pluginInstance == nullptr)
        return;

    const auto stateBlock = currentState();
    const auto state = viewOf (stateBlock);

    // An unchanged state is never handed out twice, whoever asked.
    if (state == lastState)
        return;

    platform::logLine ("Saving state! periodic=", periodic ? 1 : 0);
    lastState.assign (state);

    const auto blob = StateIntegrity::SignedState::sign (signingContext, lastState);
    callbacks.onStateSaved (std::string_view (blob), periodic);
}

bool ConnectionWorker::loadState (const void* blob, std::size_t size)
{
    return stateLoader.load (blob, size);
}

void ConnectionWorker::loadOrQueueState (std::string blob)
{
    stateLoader.loadOrQueue (std::move (blob));
}

void ConnectionWorker::submitState (std::string encodedState)
{
    lastStateSubmitted = stateDecoder->submit (std::move (encodedState));
}

void ConnectionWorker::stateDecoded (StateDecoder::Decoded&& decoded)
{
    // Never dropped, unlike other tasks: the newest state must arrive, and the saves the page
    // asked for after it wait for it. A full queue has room again once the message thread has
    // drained it; this thread may wait, the server thread never does. A task that never runs
    // (the engine is going) ends the waits through the pump's stop and decodedStateHandled.
    Task apply ([this, result = std::make_unique<StateDecoder::Decoded> (std::move (decoded))] { applyDecodedState (*result); });

    while (! taskPump.tryPost (std::move (apply)))
    {
        if (taskPump.isStopping())
            return;

        std::this_thread::sleep_for (queueRoomPollInterval);
    }

    // One decoded state in the queue at a time: the states that arrive meanwhile replace each
    // other in the decoder instead of crowding out the page's other operations.
    decodedStateHandled.acquire();
}

void ConnectionWorker::applyDecodedState (StateDecoder::Decoded& decoded)
{
    JUCE_ASSERT_MESSAGE_THREAD

    try
    {
        if (decoded.blob.has_value())
            stateLoader.loadOrQueueVerified (std::move (*decoded.blob));
        else if (! decoded.failure.empty())
            platform::logLine ("WARNING: could not decode a state: ", decoded.failure);
        else
            stateLoader.refuseMalformed();
    }
    catch (const std::exception& error)
    {
        platform::logLine (error.what());
    }

    // States numbered up to this one are handled or were replaced by it.
    lastStateHandled = decoded.number;

    decodedStateHandled.release();

    while (! savesWaitingForStates.empty() && savesWaitingForStates.front() <= lastStateHandled)
    {
        savesWaitingForStates.pop_front();
        saveState (false);
    }
}

void ConnectionWorker::saveAfterStates (std::uint64_t stateNumber)
{
    if (stateNumber <= lastStateHandled)
        saveState (false);
    else
        savesWaitingForStates.push_back (stateNumber);
}

void ConnectionWorker::applyTrustResolution (const juce::XmlElement& trustStore)
{
    stateLoader.applyTrustResolution (trustStore);
}

void ConnectionWorker::applyPluginState (std::string_view state)
{
    lastState.assign (state);

    const ParameterWatch::ScopedApplyingState applying (parameterWatch);
    pluginInstance->setStateInformation (lastState.data(), int (lastState.size()));
    parameterWatch.refreshValues();
}
