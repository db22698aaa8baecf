#pragma once

#include "integrity/TrustStore.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace StateIntegrity
{

class SigningContext;

/** The signed state blob in which plug-in state leaves and enters a worker: the signer's
    public key (32 bytes), the Ed25519 signature over the state (64 bytes), then the state
    exactly as the plug-in gave it. No magic number, version or length: the state is whatever
    follows the first 96 bytes, and a blob of exactly 96 bytes carries an empty state. */
struct SignedState
{
    static constexpr std::size_t publicKeyOffset = 0;
    static constexpr std::size_t signatureOffset = 32;
    static constexpr std::size_t stateOffset = 96;

    /** The blob for a state, signed with the context's keys. */
    static std::string sign (const SigningContext& context, std::string_view state);

    /** Splits a blob and checks its signature (not whether its signer is trusted). Throws
        SignatureVerificationFailed for a blob under 96 bytes or a signature that does not
        verify. The result's views point into the blob. */
    static SignedState readVerified (std::string_view blob);

    /** Splits a blob whose signature readVerified has already checked, without checking it
        again. Throws SignatureVerificationFailed for a blob under 96 bytes. */
    static SignedState split (std::string_view blob);

    PublicKey publicKey {};
    std::string_view state;
};

} // namespace StateIntegrity
