/*
 * Builds and reads the signed state blob: sign lays out key, signature and state in one string;
 * split cuts a blob into key and state view; readVerified adds the signature check.
 */
#include "integrity/SignedState.h"

#include "integrity/SigningContext.h"
#include "integrity/StateIntegrityErrors.h"

#include <cstring>

namespace StateIntegrity
{

std::string SignedState::sign (const SigningContext& context, std::string_view state)
{
    std::string blob (stateOffset + state.size(), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*> (blob.data());

    const auto& publicKey = context.getPublicKey();
    std::memcpy (bytes + publicKeyOffset, publicKey.data(), publicKey.size());
    // The signature is written straight into its slot of the blob and covers the state alone.
    ed25519Sign (bytes + signatureOffset, state.data(), state.size(), publicKey.data(), context.getPrivateKey());

    // Skipped for an empty state, whose data pointer may be null, which memcpy may not receive
    // even for zero bytes.
    if (! state.empty())
        std::memcpy (bytes + stateOffset, state.data(), state.size());

    return blob;
}

SignedState SignedState::split (std::string_view blob)
{
    if (blob.size() < stateOffset)
        throw SignatureVerificationFailed();

    SignedState result;
    std::memcpy (result.publicKey.data(), blob.data() + publicKeyOffset, result.publicKey.size());
    // A view into the blob, so the blob must outlive the result.
    result.state = blob.substr (stateOffset);
    return result;
}

SignedState SignedState::readVerified (std::string_view blob)
{
    const auto result = split (blob);
    const auto* signature = reinterpret_cast<const std::uint8_t*> (blob.data()) + signatureOffset;

    if (ed25519Verify (signature, result.state.data(), result.state.size(), result.publicKey.data()) != 1)
        throw SignatureVerificationFailed();

    return result;
}

} // namespace StateIntegrity
