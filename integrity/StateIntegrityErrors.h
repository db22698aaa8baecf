#pragma once

#include <exception>
#include <string>

namespace StateIntegrity
{

/** Both refusals of a signed state give this text; what a refusal means is the loader's. */
inline constexpr const char* signatureVerificationFailedText = "StateIntegrity: Signature verification failed";

/** A signed state that is too short to hold a key and a signature, or whose signature does
    not verify. */
class SignatureVerificationFailed : public std::exception
{
public:
    const char* what() const noexcept override { return signatureVerificationFailedText; }
};

/** A signed state whose signature is valid but whose signer the trust store refuses
    (denylisted) or does not know yet. */
class PublicKeyNotTrusted : public std::exception
{
public:
    PublicKeyNotTrusted (std::string signerKey, bool isDenylisted)
        : publicKey (std::move (signerKey)), denylisted (isDenylisted)
    {
    }

    const char* what() const noexcept override { return signatureVerificationFailedText; }

    /** The 32 raw bytes of the signer's key. */
    std::string publicKey;
    /** True when the store holds the key with the value 0, false when the key is absent. */
    bool denylisted;
};

} // namespace StateIntegrity
