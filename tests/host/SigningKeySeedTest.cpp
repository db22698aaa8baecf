/*
 * Tests the host's signing key seed against an in-memory FakeSecretStore. readOrCreateKeySeed
 * returns the stored seed text, or calls the given generator once and adds the result;
 * decodeKeySeed turns the text into bytes. startUp runs one start-up and counts how often the
 * generator was called. Read, add and size failures throw std::runtime_error with a fixed message
 * and leave the store's items as they were.
 */
#include "host/SigningKeySeed.h"

#include "platform/FakeSecretStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace
{
using platform::SecretStoreStatus;
using platform::SecretString;

const std::string account = "com.quorvel.derido.SigningKeySeed";
const std::string storedSeed = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";   // bytes 0 to 31
const std::string generatedSeed = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8="; // bytes 32 to 63

// Builds the 32 consecutive byte values first, first + 1, …, first + 31 that a decoded seed is
// compared with.
std::string decodedBytes (int first)
{
    std::string bytes;

    for (int i = 0; i < 32; ++i)
        bytes.push_back ((char) (first + i));

    return bytes;
}

/** What one start-up does with the seed: read or make it, then decode it. */
std::string startUp (fakes::FakeSecretStore& store, int& generateCalls)
{
    // The generator counts its calls and always returns generatedSeed, so a case can tell whether
    // a seed was made.
    const auto text = readOrCreateKeySeed (store, account, [&]
    {
        ++generateCalls;
        return SecretString (generatedSeed);
    });

    return std::string (decodeKeySeed (text).view());
}

TEST (SigningKeySeed, IsReadOrMadeOnceAndNeverOverwritten)
{
    struct Case
    {
        const char* name;
        std::optional<fakes::FakeSecretStore::Item> existing;
        std::optional<int> copyFailure;
        std::optional<int> addFailure;
        std::string expectedSeed;          // empty when start-up fails
        std::string expectedError;
        bool generates;
    };

    // When a seed exists but cannot be read, a new one is still generated, but the add fails, so
    // the stored seed is not replaced and start-up throws. Any seed that does not decode to 32
    // bytes gives "Wrong seed size" without generating.
    const Case cases[] = {
        { "a stored seed is read", fakes::FakeSecretStore::Item { storedSeed, true }, {}, {},
          decodedBytes (0), "", false },
        { "the first run makes one and stores it", std::nullopt, {}, {},
          decodedBytes (32), "", true },
        { "read and add both fail", std::nullopt, SecretStoreStatus::serviceNotAvailable, SecretStoreStatus::serviceNotAvailable,
          "", "Failed to load and store bridge key! statusCopy = -25291, statusAdd = -25291", true },
        { "a seed that exists but cannot be read is not replaced", fakes::FakeSecretStore::Item { storedSeed, false }, {}, {},
          "", "Failed to load and store bridge key! statusCopy = -25300, statusAdd = -25299", true },
        { "too short", fakes::FakeSecretStore::Item { "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", true }, {}, {},
          "", "Wrong seed size", false },
        { "too long", fakes::FakeSecretStore::Item { "AANCHuHRBdwMWTyNGV5FImUXTkXKLWTRILvdCajaDi0y", true }, {}, {},
          "", "Wrong seed size", false },
        { "the padding is missing", fakes::FakeSecretStore::Item { storedSeed.substr (0, 43), true }, {}, {},
          "", "Wrong seed size", false },
        { "not base64 at all", fakes::FakeSecretStore::Item { "not a seed", true }, {}, {},
          "", "Wrong seed size", false },
        { "empty", fakes::FakeSecretStore::Item { "", true }, {}, {},
          "", "Wrong seed size", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        fakes::FakeSecretStore store;

        if (c.existing.has_value())
            store.items[account] = *c.existing;

        store.copyFailure = c.copyFailure;
        store.addFailure = c.addFailure;
        const auto itemsBefore = store.items;
        int generateCalls = 0;

        if (c.expectedError.empty())
        {
            EXPECT_EQ (startUp (store, generateCalls), c.expectedSeed);
        }
        else
        {
            try
            {
                startUp (store, generateCalls);
                ADD_FAILURE() << "start-up did not fail";
            }
            catch (const std::runtime_error& error)
            {
                EXPECT_EQ (std::string (error.what()), c.expectedError);
            }

            // A failed start-up leaves the keyring exactly as it was.
            ASSERT_EQ (store.items.size(), itemsBefore.size());

            for (auto& [name, item] : itemsBefore)
                EXPECT_EQ (store.items.at (name).text, item.text);
        }

        EXPECT_EQ (generateCalls, c.generates ? 1 : 0);
    }
}

TEST (SigningKeySeed, TheSecondStartUsesTheSeedTheFirstStored)
{
    fakes::FakeSecretStore store;
    int generateCalls = 0;
    const auto first = startUp (store, generateCalls);
    const auto second = startUp (store, generateCalls);

    EXPECT_EQ (first, second);
    EXPECT_EQ (generateCalls, 1);
    // Only the first start adds to the store; the second finds the seed and reads it.
    EXPECT_EQ (store.addCalls, 1);
}

TEST (SigningKeySeed, AFailedGenerationStoresNothing)
{
    fakes::FakeSecretStore store;

    // A throwing generator must stop readOrCreateKeySeed before any add, so the store stays empty.
    EXPECT_THROW (readOrCreateKeySeed (store, account, []() -> SecretString { throw std::runtime_error (seedGenerationError); }),
                  std::runtime_error);
    EXPECT_EQ (store.addCalls, 0);
    EXPECT_TRUE (store.items.empty());
}

TEST (SigningKeySeed, NewSeedsAre32RandomBytesInBase64)
{
    const auto first = generateKeySeed();
    const auto second = generateKeySeed();

    for (auto* seed : { &first, &second })
    {
        // Thirty-two bytes encode to 44 base64 characters with exactly one '=' of padding. The
        // last character must therefore be '=' and the one before it must not be.
        EXPECT_EQ (seed->size(), 44u);
        EXPECT_EQ (seed->view().back(), '=');
        EXPECT_NE (seed->view()[42], '=');
        EXPECT_EQ (decodeKeySeed (*seed).size(), 32u);
    }

    // Two calls giving the same seed would mean the seeds are not random.
    EXPECT_FALSE (first == second);
}

TEST (SigningKeySeed, TheAccountIsTheApplicationIdentifierWithASuffix)
{
    EXPECT_EQ (signingKeySeedAccount(), std::string (DERIDO_APPLICATION_IDENTIFIER) + ".SigningKeySeed");
}
} // namespace
