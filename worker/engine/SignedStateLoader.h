#pragma once

#include "integrity/SigningContext.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

/** Applies signed plug-in states: a state is applied only when its signature holds and its
    signer is this system or a key the user trusts. A state signed by a key the host has not
    decided on waits in line, with the states after it, until the host's trust store arrives.

    Made by the engine and used only on the message thread, as posted tasks.
*/
class SignedStateLoader
{
public:
    /** What the loader needs from the engine (message thread). */
    class Target
    {
    public:
        virtual ~Target() = default;

        /** False before the plug-in has loaded, or after it failed to. */
        virtual bool hasPlugin() const = 0;

        /** The state the plug-in holds now. */
        virtual juce::MemoryBlock getPluginState() = 0;

        /** Hands a verified state to the plug-in. */
        virtual void applyPluginState (std::string_view state) = 0;

        /** A trust query was opened or answered (see isTrustQueryPending()). */
        virtual void trustQueryChanged() = 0;
    };

    static constexpr const char* malformedSignatureText = "WARNING: refusing to load VST state with malformed signature";

    /** onTrustQuery: a state is signed by a key the trust store lacks; the 32 key bytes
        (message thread). */
    SignedStateLoader (StateIntegrity::SigningContext& signingContext, Target& target,
                       std::function<void (const std::string_view&)> onTrustQuery);

    SignedStateLoader (const SignedStateLoader&) = delete;
    SignedStateLoader& operator= (const SignedStateLoader&) = delete;

    /** Applies a signed state blob when its signer is this system or trusted. False only when
        the blob waits for the host's trust decision (a query was sent); true when the caller
        is done with it: applied, equal to the plug-in's state, refused, or no plug-in yet. */
    bool load (const void* blob, std::size_t size);

    /** load, keeping the blob in line when it waits for a trust decision. */
    void loadOrQueue (std::string blob);

    /** loadOrQueue for a blob whose signature was checked already (SignedState::readVerified,
        on the thread that decoded it). */
    void loadOrQueueVerified (std::string blob);

    /** Says that a blob was refused for its signature, as load does, while there is a plug-in. */
    void refuseMalformed();

    /** Takes over the host's whole trust store and retries the waiting blobs in order. */
    void applyTrustResolution (const juce::XmlElement& trustStore);

    /** True from a trust query until the host's answer. */
    bool isTrustQueryPending() const noexcept { return trustQueryPending; }

private:
    bool loadSigned (std::string_view blob, bool signatureChecked);

    StateIntegrity::SigningContext& signingContext;
    Target& target;
    const std::function<void (const std::string_view&)> onTrustQuery;

    bool trustQueryPending = false;
    std::deque<std::string> pendingStates;
};
