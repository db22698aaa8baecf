#include "integrity/TrustStore.h"

#include <juce_core/juce_core.h>

#include <cstring>
#include <stdexcept>

namespace StateIntegrity
{

namespace
{

const juce::Identifier rootTag { "TrustStore" };
const juce::Identifier entryTag { "PublicKey" };
const juce::Identifier keyAttribute { "value" };
const juce::Identifier trustAttribute { "trust" };

PublicKey readEntryKey (const juce::XmlElement& entry)
{
    // Only the number of decoded bytes decides: the decoder stops at the first character it
    // cannot use, and a key of the wrong length is refused below.
    juce::MemoryOutputStream decoded;
    juce::Base64::convertFromBase64 (decoded, entry.getStringAttribute (keyAttribute));

    PublicKey key {};

    if (decoded.getDataSize() != key.size())
        throw std::runtime_error (wrongTrustKeyLengthText);

    std::memcpy (key.data(), decoded.getData(), key.size());
    return key;
}

} // namespace

int comparePublicKeys (const PublicKey& first, const PublicKey& second) noexcept
{
    for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i] != second[i])
            return first[i] < second[i] ? -1 : 1;

    return 0;
}

void addTrustEntry (TrustStore& store, const std::pair<PublicKey, std::uint8_t>& entry)
{
    store.insert (entry);
}

TrustStore readTrustStoreXml (const juce::XmlElement& root)
{
    // XmlElement::hasTagName ignores letter case; the tag must match exactly.
    if (root.getTagName() != rootTag.toString())
        throw std::runtime_error (malformedTrustStoreText);

    TrustStore store;

    // A text node inside the root has an empty tag and is refused like any other stranger.
    for (auto* entry : root.getChildIterator())
    {
        if (entry->getTagName() != entryTag.toString())
            throw std::runtime_error (malformedTrustEntryText);

        const auto key = readEntryKey (*entry);
        const auto trust = static_cast<std::uint8_t> (entry->getBoolAttribute (trustAttribute, false) ? 1 : 0);
        addTrustEntry (store, { key, trust });
    }

    return store;
}

std::unique_ptr<juce::XmlElement> writeTrustStoreXml (const TrustStore& store)
{
    auto root = std::make_unique<juce::XmlElement> (rootTag);

    for (const auto& [key, trust] : store)
    {
        auto* entry = root->createNewChildElement (entryTag);
        entry->setAttribute (keyAttribute, juce::Base64::toBase64 (key.data(), key.size()));
        entry->setAttribute (trustAttribute, static_cast<int> (trust));
    }

    return root;
}

} // namespace StateIntegrity
