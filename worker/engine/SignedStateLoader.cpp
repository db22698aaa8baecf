#include "worker/engine/SignedStateLoader.h"

#include "integrity/SignedState.h"
#include "integrity/StateIntegrityErrors.h"
#include "platform/Diagnostics.h"

SignedStateLoader::SignedStateLoader (StateIntegrity::SigningContext& signingContextToUse, Target& targetToUse,
                                      std::function<void (const std::string_view&)> onTrustQueryToUse)
    : signingContext (signingContextToUse),
      target (targetToUse),
      onTrustQuery (std::move (onTrustQueryToUse))
{
}

bool SignedStateLoader::load (const void* blob, std::size_t size)
{
    return loadSigned ({ static_cast<const char*> (blob), size }, false);
}

bool SignedStateLoader::loadSigned (std::string_view blob, bool signatureChecked)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Before the plug-in has loaded, or after it failed to, a state is dropped without a word.
    if (! target.hasPlugin())
        return true;

    try
    {
        const auto signedState = signatureChecked ? StateIntegrity::SignedState::split (blob)
                                                  : StateIntegrity::SignedState::readVerified (blob);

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
        const auto current = target.getPluginState();

        if (signedState.state == std::string_view (static_cast<const char*> (current.getData()), current.getSize()))
        {
            platform::logLine ("Not reloading state equal to last saved state");
            return true;
        }

        platform::logLine ("Loading state!");
        target.applyPluginState (signedState.state);
        return true;
    }
    catch (const StateIntegrity::SignatureVerificationFailed&)
    {
        platform::logLine (malformedSignatureText);
        return true;
    }
    catch (const StateIntegrity::PublicKeyNotTrusted& refusal)
    {
        if (refusal.denylisted)
        {
            platform::logLine ("WARNING: refusing to load state signed by denylisted key");
            return true;
        }

        onTrustQuery (std::string_view (refusal.publicKey));
        trustQueryPending = true;
        target.trustQueryChanged();
        return false;
    }
}

void SignedStateLoader::loadOrQueue (std::string blob)
{
    if (! load (blob.data(), blob.size()))
        pendingStates.push_back (std::move (blob));
}

void SignedStateLoader::loadOrQueueVerified (std::string blob)
{
    if (! loadSigned (blob, true))
        pendingStates.push_back (std::move (blob));
}

void SignedStateLoader::refuseMalformed()
{
    if (target.hasPlugin())
        platform::logLine (malformedSignatureText);
}

void SignedStateLoader::applyTrustResolution (const juce::XmlElement& trustStore)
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
        platform::logLine ("WARNING: ignoring a malformed trust store: ", error.what());
        return;
    }

    trustQueryPending = false;

    while (! pendingStates.empty())
    {
        auto blob = std::move (pendingStates.front());
        pendingStates.pop_front();

        // Only blobs whose signature held wait here. Still unknown: a query went out again;
        // this blob and all behind it keep waiting.
        if (! loadSigned (blob, true))
        {
            pendingStates.push_front (std::move (blob));
            break;
        }
    }

    target.trustQueryChanged();
}
