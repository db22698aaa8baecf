/*
 * Tests a keyring-backed secret store against a running Secret Service through its add and copy
 * calls, and also inspects the keyring directly with libsecret. Each test uses a fresh account
 * name under one schema whose single string attribute is the account. The first test checks that a
 * missing item reads as not found, that a second add for the same account reports a duplicate and
 * keeps the first value, and that a store with another schema name cannot see the item. The second
 * test locks every collection, then checks that reads fail and adds still report a duplicate,
 * leaving exactly one item.
 */
#include "platform/LibsecretSecretStore.h"

#include "platform/PrivateKeyring.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

namespace
{
using platform::SecretStoreStatus;
using platform::SecretString;

constexpr const char* testSchema = "com.quorvel.derido.tests";

// Builds the schema the store is given by name, so cleanup and direct searches match the same
// items; zero-initialising leaves the later attribute slots empty, which ends libsecret's
// attribute list.
SecretSchema makeTestSchema()
{
    SecretSchema schema {};
    schema.name = testSchema;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
    return schema;
}

/** Removes the test's items afterwards, should the tests ever run against a real keyring. */
class ItemCleanup
{
public:
    explicit ItemCleanup (std::string a) : account (std::move (a)) {}

    // Clears any item under the schema with this account, passing no error, so a test that stops
    // on a failed assertion still removes what it added.
    ~ItemCleanup()
    {
        const auto schema = makeTestSchema();
        secret_password_clear_sync (&schema, nullptr, nullptr, "account", account.c_str(), nullptr);
    }

private:
    std::string account;
};

// Hands back the status through the out parameter so a test can tell a missing item from another
// failure; the secret is returned only on success.
std::optional<std::string> readSecret (platform::SecretStore& store, const std::string& account, int& status)
{
    SecretString secret;
    status = store.copySecret (account, secret);
    return status == SecretStoreStatus::success ? std::optional<std::string> (secret.view()) : std::nullopt;
}

TEST (LibsecretSecretStore, ReadsBackWhatItAddedAndNeverReplacesIt)
{
    ASSERT_TRUE (keyring::secretServiceIsReady());

    platform::LibsecretSecretStore store (testSchema);
    const auto account = keyring::makeUniqueAccount ("store");
    const ItemCleanup cleanup (account);
    int status = 0;

    // Nothing has been added for this fresh account, so the read must fail specifically as not
    // found.
    EXPECT_EQ (readSecret (store, account, status), std::nullopt);
    EXPECT_EQ (status, SecretStoreStatus::itemNotFound);

    EXPECT_EQ (store.addSecret (account, SecretString ("first secret")), SecretStoreStatus::success);
    EXPECT_EQ (readSecret (store, account, status), "first secret");

    // libsecret's own store would silently replace the item here.
    EXPECT_EQ (store.addSecret (account, SecretString ("second secret")), SecretStoreStatus::duplicateItem);
    EXPECT_EQ (readSecret (store, account, status), "first secret");

    // A store under a different schema name must not find the item even with the same account.
    platform::LibsecretSecretStore otherApplication ("com.quorvel.derido.tests.other");
    EXPECT_EQ (readSecret (otherApplication, account, status), std::nullopt);
}

// Locking a keyring cannot be undone without a password prompt, so this test runs again in a
// private session and keyring of its own, without a display on which a prompt could wait.
TEST (LibsecretSecretStore, AddingBesideALockedItemNeitherPromptsNorReplacesIt)
{
    // The parent run re-executes this binary, filtered to this one test, with the variable set,
    // DISPLAY removed and a 120-second timeout, and passes only if that child exits with zero,
    // attaching the child's output to a failure.
    if (std::getenv ("DERIDO_LOCKED_KEYRING_RUN") == nullptr)
    {
        juce::ChildProcess run;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        ASSERT_TRUE (run.start ({ "timeout", "120", "env", "-u", "DISPLAY", "DERIDO_LOCKED_KEYRING_RUN=1",
                                  juce::String (DERIDO_SOURCE_DIR) + "/scripts/with-private-session.sh", self,
                                  "--gtest_filter=LibsecretSecretStore.AddingBesideALockedItemNeitherPromptsNorReplacesIt" }));
        const auto output = run.readAllProcessOutput();
        EXPECT_EQ (run.getExitCode(), 0u) << output;
        return;
    }

    ASSERT_TRUE (keyring::secretServiceIsReady());
    platform::LibsecretSecretStore store (testSchema);
    const auto account = keyring::makeUniqueAccount ("locked");
    // The item is added while the keyring is still unlocked, so the later add meets an existing
    // item that is locked.
    ASSERT_EQ (store.addSecret (account, SecretString ("original")), SecretStoreStatus::success);

    GError* error = nullptr;
    SecretService* service = secret_service_get_sync (SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE (service, nullptr);
    GList* collections = secret_service_get_collections (service);
    // Locks every collection of the service, not only the default one, and requires at least one
    // to have been locked.
    ASSERT_GT (secret_service_lock_sync (service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full (collections, g_object_unref);

    int status = 0;
    EXPECT_EQ (readSecret (store, account, status), std::nullopt);
    // With the item locked the read fails, yet the add must still detect the existing item and
    // refuse it.
    EXPECT_EQ (store.addSecret (account, SecretString ("replacement")), SecretStoreStatus::duplicateItem);

    const auto schema = makeTestSchema();
    GHashTable* attributes = secret_attributes_build (&schema, "account", account.c_str(), nullptr);
    // Searches the service directly with the test schema; exactly one item for the account shows
    // the add neither replaced it nor created a second.
    GList* items = secret_service_search_sync (service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ (g_list_length (items), 1u);
    g_list_free_full (items, g_object_unref);
    g_hash_table_unref (attributes);
    g_object_unref (service);
}
} // namespace
