#pragma once

#include "platform/SecretStore.h"
#include "platform/SecretString.h"

#include <functional>
#include <stdexcept>
#include <string>

/** The seed of the host's Ed25519 signing key: 32 random bytes, made on the first run and kept
    as base64 text in the user's secret store (the keyring) under one account. Every later start
    reads the same text back, so the host and its workers sign with the same key across runs.

    All functions run on the host's message thread during start-up and block on the store. */

/** Start-up failures, written to standard error as they stand. */
inline constexpr const char* wrongSeedSizeError = "Wrong seed size";
inline constexpr const char* seedGenerationError = "Failed to generate signing key seed";

/** Thrown by readOrCreateKeySeed when neither the read nor the add worked; what() is the
    start-up failure line, and the two store statuses say why. */
class KeySeedStoreFailure : public std::runtime_error
{
public:
    KeySeedStoreFailure (int statusCopy, int statusAdd);

    const int statusCopy, statusAdd;
};

/** What the user can do about a failure with these statuses, as one line; empty when there is
    nothing to say. A keyring that nobody can unlock here (no display), or no keyring service at
    all, needs the user's hand: unlocking the keyring, or starting through scripts/run.sh, which
    brings a display and a keyring where there are none. */
std::string keySeedStoreAdvice (int statusCopy, int statusAdd);

/** The account of the seed's item: the application identifier followed by ".SigningKeySeed". */
std::string signingKeySeedAccount();

/** A new seed: 32 bytes of "/dev/urandom" as standard base64 with padding (44 characters).
    Throws std::runtime_error (seedGenerationError) when the random source cannot be read. */
platform::SecretString generateKeySeed();

/** The seed text of the account: read from the store, or, when that fails for any reason, made
    with generateKeySeed and added. The store never replaces an existing item, so an item that
    exists but could not be read is left as it is and start-up fails instead.

    Throws KeySeedStoreFailure, whose text is "Failed to load and store bridge key! statusCopy =
    <read status>, statusAdd = <add status>", when both the read and the add fail, and whatever
    generateKeySeed throws. */
platform::SecretString readOrCreateKeySeed (platform::SecretStore& store,
                                            const std::string& account,
                                            const std::function<platform::SecretString()>& generateKeySeed);

/** The seed bytes of a seed text, decoded as standard base64. Throws std::runtime_error
    (wrongSeedSizeError) unless exactly 32 bytes come out; a stored item that is not a seed
    therefore stops every start-up until it is removed, and is never replaced automatically. */
platform::SecretString decodeKeySeed (const platform::SecretString& seedText);
