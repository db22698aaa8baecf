#pragma once

#include "integrity/Ed25519.h"
#include "integrity/TrustStore.h"

#include <cstddef>
#include <memory>

namespace StateIntegrity
{

/** The system's signing key pair, made from the 32-byte seed, and the user's trust store.
    The host keeps one; every plug-in connection in a worker keeps its own, made from the same
    seed, so all of them sign with one and the same key.

    Used by one thread at a time (the host's or the worker's message thread). The seed is not
    kept, the private key is wiped when the context ends, and a context is never copied. */
class SigningContext
{
public:
    /** Derives the key pair. Throws std::runtime_error with wrongSeedSizeText unless the seed
        is exactly 32 bytes; the caller keeps and wipes its seed. */
    SigningContext (const void* seed, std::size_t seedSize);
    ~SigningContext();

    SigningContext (const SigningContext&) = delete;
    SigningContext& operator= (const SigningContext&) = delete;

    static constexpr const char* wrongSeedSizeText = "Wrong seed size";

    const std::uint8_t* getPrivateKey() const noexcept { return privateKey; }
    const PublicKey& getPublicKey() const noexcept { return publicKey; }

    /** Replaces the whole trust store with the one the XML tree describes. Throws
        std::runtime_error (see readTrustStoreXml) and then leaves the store as it was. */
    void loadTrustStore (const juce::XmlElement& root);

    /** The trust store's XML form, root "TrustStore"; the caller owns it. */
    std::unique_ptr<juce::XmlElement> trustStoreToXml() const;

    /** Changed by loadTrustStore, by addTrustEntry and by clearing it. */
    TrustStore trustStore;

private:
    std::uint8_t privateKey[ed25519PrivateKeySize] {};
    PublicKey publicKey {};
};

} // namespace StateIntegrity
