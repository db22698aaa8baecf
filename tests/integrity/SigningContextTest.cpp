/*
 * Checks SigningContext: a seed of any size but 32 bytes is refused with a runtime_error, both
 * keys are fixed by the seed, the private key is wiped from the object's own memory when it is
 * destroyed, and loadTrustStore either replaces the whole trust store or, on any error, leaves it
 * untouched. The static asserts keep the class from being copied or copy-assigned.
 */
#include "integrity/SigningContext.h"

#include "integrity/HexBytes.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <new>

using namespace StateIntegrity;
using integrity_test::Bytes;
using integrity_test::fromHex;
using integrity_test::toHex;

static_assert (! std::is_copy_constructible_v<SigningContext>);
static_assert (! std::is_copy_assignable_v<SigningContext>);

namespace
{

// Parses XML text and records a test failure naming the text when parsing yields no element.
std::unique_ptr<juce::XmlElement> parse (const char* text)
{
    auto xml = juce::parseXML (juce::String (text));
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

} // namespace

TEST (SigningContext, SeedMustBe32Bytes)
{
    // Empty, one short, one long and double the size: each must throw before a context exists.
    for (std::size_t size : { 0, 31, 33, 64 })
    {
        const Bytes seed (size, 1);

        try
        {
            SigningContext context (seed.data(), seed.size());
            // Reached only if the constructor returned normally.
            ADD_FAILURE() << size << " bytes accepted";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ (error.what(), "Wrong seed size") << size;
        }
    }
}

TEST (SigningContext, KeysComeFromTheSeed)
{
    const Bytes zeroSeed (32, 0);
    SigningContext first (zeroSeed.data(), zeroSeed.size());
    SigningContext second (zeroSeed.data(), zeroSeed.size());

    // A fixed expected public key for this seed, so a change in how keys are derived is caught,
    // not only a disagreement between two contexts.
    EXPECT_EQ (toHex (first.getPublicKey().data(), 32), "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29");
    EXPECT_EQ (first.getPublicKey(), second.getPublicKey());
    EXPECT_TRUE (std::equal (first.getPrivateKey(), first.getPrivateKey() + ed25519PrivateKeySize, second.getPrivateKey()));
    // A fresh context starts with no trusted keys.
    EXPECT_TRUE (first.trustStore.empty());
}

// The private key must not outlive the context in the memory it occupied.
TEST (SigningContext, EndingWipesThePrivateKey)
{
    // The context is built with placement new in a local buffer, so the bytes it occupied can
    // still be read after its destructor has run.
    alignas (SigningContext) unsigned char storage[sizeof (SigningContext)];
    const auto seed = fromHex ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    auto* context = new (storage) SigningContext (seed.data(), seed.size());

    // The copy lives outside storage, so searching storage cannot find this copy.
    const Bytes privateKey (context->getPrivateKey(), context->getPrivateKey() + ed25519PrivateKeySize);
    const auto contains = [&]
    { return std::search (std::begin (storage), std::end (storage), privateKey.begin(), privateKey.end()) != std::end (storage); };
    // The key must be found before destruction; otherwise the later absence would prove nothing.
    ASSERT_TRUE (contains());

    // An explicit destructor call with no delete, because the memory belongs to storage.
    context->~SigningContext();
    EXPECT_FALSE (contains());
}

// A refused document leaves the store exactly as it was, even when only its last child is bad.
TEST (SigningContext, AFailedLoadKeepsTheStore)
{
    const Bytes seed (32, 3);
    SigningContext context (seed.data(), seed.size());
    context.loadTrustStore (*parse ("<TrustStore><PublicKey value=\"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\" trust=\"1\"/></TrustStore>"));
    ASSERT_EQ (context.trustStore.size(), 1u);
    // A snapshot of the one loaded entry, compared after each refused load.
    const auto before = context.trustStore;

    // The first has a root tag in the wrong case; the second and third begin with a valid entry
    // and fail only at their second child, so a load applied piece by piece would already have
    // changed the store.
    const char* refused[] = {
        "<trustStore/>",
        "<TrustStore><PublicKey value=\"fwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\" trust=\"0\"/><Other/></TrustStore>",
        "<TrustStore><PublicKey value=\"fwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\" trust=\"0\"/><PublicKey value=\"AAAA\" trust=\"1\"/></TrustStore>",
    };

    for (const auto* text : refused)
    {
        SCOPED_TRACE (text);
        EXPECT_THROW (context.loadTrustStore (*parse (text)), std::runtime_error);
        // Equal to the snapshot, so even the valid first entry of a refused document was not kept.
        EXPECT_EQ (context.trustStore, before);
    }

    // A good document replaces everything, so keys absent from it are forgotten.
    context.loadTrustStore (*parse ("<TrustStore><PublicKey value=\"fwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\" trust=\"0\"/></TrustStore>"));
    ASSERT_EQ (context.trustStore.size(), 1u);
    // 0x7f is the first byte of the key that replaced the earlier one, and its trust value is 0.
    EXPECT_EQ (context.trustStore.begin()->first[0], 0x7f);
    EXPECT_EQ (context.trustStore.begin()->second, 0);

    // Writing back gives one child carrying the same base64 value that was read.
    const auto xml = context.trustStoreToXml();
    EXPECT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("value"), "fwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
}
