/*
 * Tests SignedState blobs. sign lays out the 32-byte public key, then the 64-byte signature over
 * the state, then the state itself. readVerified checks the signature and returns the key and the
 * state. For short or altered input it throws SignatureVerificationFailed. Signing contexts are
 * built from 32 repeated seed bytes, and the messages of the refusal exceptions are pinned.
 */
#include "integrity/SignedState.h"

#include "integrity/SigningContext.h"
#include "integrity/StateIntegrityErrors.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace StateIntegrity;

namespace
{

SigningContext makeContext (std::uint8_t seedByte)
{
    // Different seed bytes give different keys, so one context can sign and another can act as a
    // different key.
    const std::string seed (32, static_cast<char> (seedByte));
    return SigningContext (seed.data(), seed.size());
}

} // namespace

TEST (SignedState, LayoutIsKeySignatureState)
{
    const auto context = makeContext (1);
    const std::string state = "plug-in state \x00\x01\x02";
    const auto blob = SignedState::sign (context, state);

    // 96 bytes are the 32-byte key plus the 64-byte signature.
    ASSERT_EQ (blob.size(), 96 + state.size());
    EXPECT_EQ (std::memcmp (blob.data(), context.getPublicKey().data(), 32), 0);
    EXPECT_EQ (blob.substr (96), state);

    const auto* bytes = reinterpret_cast<const std::uint8_t*> (blob.data());
    // The signature at offset 32 must verify directly with the key at offset 0, over the state
    // alone.
    EXPECT_EQ (ed25519Verify (bytes + 32, state.data(), state.size(), bytes), 1);

    const auto read = SignedState::readVerified (blob);
    EXPECT_EQ (read.publicKey, context.getPublicKey());
    EXPECT_EQ (read.state, state);
}

TEST (SignedState, AnEmptyStateMakesA96ByteBlob)
{
    const auto context = makeContext (2);
    // An empty state still produces the full key-and-signature header.
    const auto blob = SignedState::sign (context, {});
    ASSERT_EQ (blob.size(), 96u);

    const auto read = SignedState::readVerified (blob);
    EXPECT_TRUE (read.state.empty());
    EXPECT_EQ (read.publicKey, context.getPublicKey());
}

TEST (SignedState, ShortOrAlteredBlobsAreRefused)
{
    const auto context = makeContext (3);
    const auto other = makeContext (4);
    const auto blob = SignedState::sign (context, "some state");

    auto changedState = blob;
    changedState.back() ^= 1;
    auto otherKey = blob;
    std::memcpy (otherKey.data(), other.getPublicKey().data(), 32);

    // 95 bytes is one short of the header. Changing the last byte alters the state, and
    // overwriting the front puts a different key beside a signature it did not make.
    const std::pair<const char*, std::string> cases[] = {
        { "95 bytes", blob.substr (0, 95) },
        { "empty", std::string() },
        { "one state byte changed", changedState },
        { "another key in front", otherKey },
    };

    for (const auto& [name, refused] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_THROW (SignedState::readVerified (refused), SignatureVerificationFailed);
    }
}

TEST (SignedState, RefusalsCarryTheirText)
{
    // Both refusal types report the same text. PublicKeyNotTrusted also carries the key and the
    // denylisted flag it was built with.
    EXPECT_STREQ (SignatureVerificationFailed().what(), "StateIntegrity: Signature verification failed");

    const PublicKeyNotTrusted notTrusted (std::string (32, '\x7f'), true);
    EXPECT_STREQ (notTrusted.what(), "StateIntegrity: Signature verification failed");
    EXPECT_EQ (notTrusted.publicKey, std::string (32, '\x7f'));
    EXPECT_TRUE (notTrusted.denylisted);
}
