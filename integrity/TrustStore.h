#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace juce
{
class XmlElement;
}

namespace StateIntegrity
{

using PublicKey = std::array<std::uint8_t, 32>;

/** Three-way comparison of two public keys as unsigned bytes from byte 0 on: -1, 0 or 1. */
int comparePublicKeys (const PublicKey& first, const PublicKey& second) noexcept;

struct PublicKeyOrder
{
    bool operator() (const PublicKey& first, const PublicKey& second) const noexcept
    {
        return comparePublicKeys (first, second) < 0;
    }
};

/** The user's decisions about public keys other than the system's own: a non-zero value means
    trusted, 0 refused; a key that is absent has not been decided on yet. */
using TrustStore = std::map<PublicKey, std::uint8_t, PublicKeyOrder>;

/** Adds the entry only when its key is absent: a decision once stored keeps its value. */
void addTrustEntry (TrustStore& store, const std::pair<PublicKey, std::uint8_t>& entry);

/** Error texts of readTrustStoreXml, each thrown as std::runtime_error. */
inline constexpr const char* malformedTrustStoreText = "Malformed trust store";
inline constexpr const char* malformedTrustEntryText = "Malformed entry in trust store";
inline constexpr const char* wrongTrustKeyLengthText = "Trust store public key has wrong length";

/** The store an XML tree describes: a root "TrustStore" holding one "PublicKey" element per
    entry, with the key in base64 in "value" and the decision in "trust" (read as a boolean, so
    only 1 or 0 result). When a key occurs twice its first entry counts. Throws
    std::runtime_error with one of the texts above at the first node that does not fit. */
TrustStore readTrustStoreXml (const juce::XmlElement& root);

/** The XML form of a store, entries in key order. */
std::unique_ptr<juce::XmlElement> writeTrustStoreXml (const TrustStore& store);

} // namespace StateIntegrity
