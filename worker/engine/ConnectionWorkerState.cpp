#include "worker/engine/ConnectionWorker.h"

#include "integrity/SignedState.h"
#include "platform/Diagnostics.h"

#include <thread>

// The page never sees or supplies a plug-in's raw state: states leave signed with this system's
// key, and come in through the SignedStateLoader. All of it runs on the message thread, as
// posted tasks.

namespace
{

/** How often the state decoder looks for room in a full task queue. */
constexpr auto queueRoomPollInterval = std::chrono::milliseconds (1);

/** Pauses change tracking while the plug-in applies a state, also when applying it throws. */
class ScopedLoadingState
{
public:
    explicit ScopedLoadingState (std::atomic<bool>& flagToSet) : flag (flagToSet) { flag = true; }
    ~ScopedLoadingState() { flag = false; }

    ScopedLoadingState (const ScopedLoadingState&) = delete;
    ScopedLoadingState& operator= (const ScopedLoadingState&) = delete;

private:
    std::atomic<bool>& flag;
};

std::string_view viewOf (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

} // namespace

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
    // (the engine is going) ends the waits through stopWakeThread and decodedStateHandled.
    Task apply ([this, result = std::make_unique<StateDecoder::Decoded> (std::move (decoded))] { applyDecodedState (*result); });

    while (! taskQueue.tryPush (std::move (apply)))
    {
        if (stopWakeThread)
            return;

        std::this_thread::sleep_for (queueRoomPollInterval);
    }

    wakeSemaphore.release();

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

    const ScopedLoadingState loading (loadingState);
    pluginInstance->setStateInformation (lastState.data(), int (lastState.size()));
    refreshParameterValues();
}
