#include "platform/LibsecretSecretStore.h"

#include <libsecret/secret.h>

namespace platform
{

namespace
{
constexpr const char* accountAttribute = "account";

struct OwnedError
{
    OwnedError() = default;
    OwnedError (const OwnedError&) = delete;
    OwnedError& operator= (const OwnedError&) = delete;
    ~OwnedError() { g_clear_error (&error); }

    explicit operator bool() const noexcept { return error != nullptr; }

    GError* error = nullptr;
};

struct OwnedPassword
{
    explicit OwnedPassword (gchar* p) : password (p) {}
    OwnedPassword (const OwnedPassword&) = delete;
    OwnedPassword& operator= (const OwnedPassword&) = delete;
    ~OwnedPassword() { secret_password_free (password); } // wipes the non-pageable copy

    gchar* password;
};

struct ObjectUnref   { void operator() (gpointer object) const { g_object_unref (object); } };
struct HashTableUnref { void operator() (GHashTable* table) const { g_hash_table_unref (table); } };
struct ItemListFree  { void operator() (GList* items) const { g_list_free_full (items, g_object_unref); } };

using OwnedService = std::unique_ptr<SecretService, ObjectUnref>;
using OwnedAttributes = std::unique_ptr<GHashTable, HashTableUnref>;
using OwnedItemList = std::unique_ptr<GList, ItemListFree>;
} // namespace

struct LibsecretSecretStore::Schema
{
    explicit Schema (std::string schemaName) : name (std::move (schemaName))
    {
        // Matching on the schema name keeps other applications' "account" items apart.
        schema.name = name.c_str();
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = { accountAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING };
        schema.attributes[1] = { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING };
    }

    std::string name;
    SecretSchema schema {};
};

LibsecretSecretStore::LibsecretSecretStore (std::string schemaName)
    : schema (std::make_unique<Schema> (std::move (schemaName)))
{
}

LibsecretSecretStore::~LibsecretSecretStore() = default;

int LibsecretSecretStore::copySecret (const std::string& account, SecretString& secret)
{
    OwnedError error;
    OwnedPassword found (secret_password_lookup_nonpageable_sync (&schema->schema, nullptr, &error.error,
                                                                  accountAttribute, account.c_str(),
                                                                  nullptr));
    if (error)
        return SecretStoreStatus::serviceNotAvailable;

    if (found.password == nullptr)
        return SecretStoreStatus::itemNotFound;

    secret = SecretString (found.password);
    return SecretStoreStatus::success;
}

int LibsecretSecretStore::addSecret (const std::string& account, const SecretString& secret)
{
    OwnedError error;
    OwnedService service (secret_service_get_sync (SECRET_SERVICE_NONE, nullptr, &error.error));

    if (error || service == nullptr)
        return SecretStoreStatus::serviceNotAvailable;

    // Search without unlocking and without loading secrets: a locked item counts as existing,
    // so a keyring that could not be read is never overwritten with a new secret.
    OwnedAttributes attributes (secret_attributes_build (&schema->schema, accountAttribute, account.c_str(), nullptr));
    OwnedItemList existing (secret_service_search_sync (service.get(), &schema->schema, attributes.get(),
                                                        SECRET_SEARCH_ALL, nullptr, &error.error));
    if (error)
        return SecretStoreStatus::serviceNotAvailable;

    if (existing != nullptr)
        return SecretStoreStatus::duplicateItem;

    if (! secret_password_store_sync (&schema->schema, SECRET_COLLECTION_DEFAULT, account.c_str(),
                                      secret.c_str(), nullptr, &error.error,
                                      accountAttribute, account.c_str(), nullptr))
        return SecretStoreStatus::serviceNotAvailable;

    return SecretStoreStatus::success;
}

} // namespace platform
