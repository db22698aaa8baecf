#include "worker/engine/ConnectionWorker.h"

#include "integrity/SignedState.h"
#include "integrity/StateIntegrityErrors.h"

#include <iostream>

// The page never sees or supplies a plug-in's raw state: states leave signed with this system's
// key, and a state is applied only when its signature holds and its signer is this system or a
// key the user trusts. All of it runs on the message thread, as posted tasks.

namespace
{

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

    std::cerr << "Saving state! periodic=" << (periodic ? 1 : 0) << std::endl;
    lastState.assign (state);

    const auto blob = StateIntegrity::SignedState::sign (signingContext, lastState);
    callbacks.onStateSaved (std::string_view (blob), periodic);
}

bool ConnectionWorker::loadState (const void* blob, std::size_t size)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Before the plug-in has loaded, or after it failed to, a state is dropped without a word.
    if (pluginInstance == nullptr)
        return true;

    try
    {
        const auto signedState = StateIntegrity::SignedState::readVerified ({ static_cast<const char*> (blob), size });

        if (signedState.publicKey != signingContext.getPublicKey())
        {
            const auto trust = signingContext.trustStore.find (signedState.publicKey);

            if (trust == signingContext.trustStore.end() || trust->second == 0)
                throw StateIntegrity::PublicKeyNotTrusted (std::string (signedState.publicKey.begin(), signedState.publicKey.end()),
                                                           trust != signingContext.trustStore.end());
        }

        // Compared with what the plug-in holds now, not with the last state saved or loaded:
        // automation moves a plug-in without telling anyone, and a load of the last save must
        // then bring it back.
        if (signedState.state == viewOf (currentState()))
        {
            std::cerr << "Not reloading state equal to last saved state" << std::endl;
            return true;
        }

        std::cerr << "Loading state!" << std::endl;
        lastState.assign (signedState.state);

        const ScopedLoadingState loading (loadingState);
        pluginInstance->setStateInformation (lastState.data(), int (lastState.size()));
        refreshParameterValues();
        return true;
    }
    catch (const StateIntegrity::SignatureVerificationFailed&)
    {
        std::cerr << "WARNING: refusing to load VST state with malformed signature" << std::endl;
        return true;
    }
    catch (const StateIntegrity::PublicKeyNotTrusted& refusal)
    {
        if (refusal.denylisted)
        {
            std::cerr << "WARNING: refusing to load state signed by denylisted key" << std::endl;
            return true;
        }

        callbacks.onTrustQuery (std::string_view (refusal.publicKey));
        trustQueryPending = true;
        applyWindowVisibility();
        return false;
    }
}

void ConnectionWorker::loadOrQueueState (std::string blob)
{
    if (! loadState (blob.data(), blob.size()))
        pendingStates.push_back (std::move (blob));
}

void ConnectionWorker::applyTrustResolution (const juce::XmlElement& trustStore)
{
    JUCE_ASSERT_MESSAGE_THREAD

    try
    {
        signingContext.loadTrustStore (trustStore);
    }
    catch (const std::exception& error)
    {
        // The host never sends such a store. Retrying the waiting states against the unchanged
        // store would only ask again and could start an endless exchange, so everything stays
        // waiting for the next resolution.
        std::cerr << "WARNING: ignoring a malformed trust store: " << error.what() << std::endl;
        return;
    }

    trustQueryPending = false;

    while (! pendingStates.empty())
    {
        auto blob = std::move (pendingStates.front());
        pendingStates.pop_front();

        // Still unknown: loadState asked again; this blob and all behind it keep waiting.
        if (! loadState (blob.data(), blob.size()))
        {
            pendingStates.push_front (std::move (blob));
            break;
        }
    }

    applyWindowVisibility();
}
