/*
 * Owns the key pair derived from a seed, wipes the private key on destruction, and converts the
 * trust store to and from XML.
 */
#include "integrity/SigningContext.h"

#include "platform/SecureWipe.h"

#include <juce_core/juce_core.h>

#include <stdexcept>

namespace StateIntegrity
{

SigningContext::SigningContext (const void* seed, std::size_t seedSize)
{
    if (seed == nullptr || seedSize != ed25519SeedSize)
        throw std::runtime_error (wrongSeedSizeText);

    ed25519KeyPairFromSeed (static_cast<const std::uint8_t*> (seed), privateKey, publicKey.data());
}

SigningContext::~SigningContext()
{
    platform::secureWipe (privateKey, sizeof (privateKey));
}

void SigningContext::loadTrustStore (const juce::XmlElement& root)
{
    // The new store is read completely before the assignment, so a throw leaves the old one
    // intact.
    trustStore = readTrustStoreXml (root);
}

std::unique_ptr<juce::XmlElement> SigningContext::trustStoreToXml() const
{
    return writeTrustStoreXml (trustStore);
}

} // namespace StateIntegrity
