#include "host/SigningKeySeed.h"

#include "integrity/SigningContext.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/PrivateKeyring.h"

#include <gtest/gtest.h>

namespace
{
/** One host start-up's key: the seed read from the keyring, or made and added, then the
    signing context built from it. */
StateIntegrity::PublicKey startUpPublicKey (platform::SecretStore& keyring, const std::string& account)
{
    const auto seed = decodeKeySeed (readOrCreateKeySeed (keyring, account, generateKeySeed));
    return StateIntegrity::SigningContext (seed.c_str(), seed.size()).getPublicKey();
}

TEST (SigningKeySeedKeyring, TheFirstStartStoresASeedAndTheSecondDerivesTheSameKey)
{
    ASSERT_TRUE (keyring::secretServiceIsReady());

    platform::LibsecretSecretStore keyringStore ("com.quorvel.derido.tests");
    const auto account = keyring::makeUniqueAccount ("SigningKeySeed");

    const auto firstKey = startUpPublicKey (keyringStore, account);

    platform::SecretString stored;
    ASSERT_EQ (keyringStore.copySecret (account, stored), platform::SecretStoreStatus::success);
    EXPECT_EQ (stored.size(), 44u);

    // A new store object, as a new process would make.
    platform::LibsecretSecretStore nextRun ("com.quorvel.derido.tests");
    EXPECT_EQ (startUpPublicKey (nextRun, account), firstKey);

    platform::SecretString storedAfterwards;
    ASSERT_EQ (nextRun.copySecret (account, storedAfterwards), platform::SecretStoreStatus::success);
    EXPECT_TRUE (storedAfterwards == stored);
}
} // namespace
