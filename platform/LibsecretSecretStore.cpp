#include "platform/LibsecretSecretStore.h"

#include "platform/GlibHandles.h"

#include <libsecret/secret.h>

namespace platform
{

namespace
{
constexpr const char* accountAttribute = "account";

struct OwnedPassword
{
    explicit OwnedPassword (gchar* p) : password (p) {}
    OwnedPassword (const OwnedPassword&) = delete;
    OwnedPassword& operator= (const OwnedPassword&) = delete;
    ~OwnedPassword() { secret_password_free (password); } // wipes the non-pageable copy

    gchar* password;
};

using OwnedService = GObjectHandle<SecretService>;
using OwnedCollection = GObjectHandle<SecretCollection>;
using OwnedAttributes = std::unique_ptr<GHashTable, GHashTableUnref>;
using OwnedItemList = std::unique_ptr<GList, GObjectListFree>;
using BorrowedItemList = std::unique_ptr<GList, GListFree>;   // the items belong to another list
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

        byAccountOnly = schema;
        byAccountOnly.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    }

    /** The account's items, found without unlocking anything. A keyring loaded locked from
        disk does not match its items by schema name, so the search goes by the account alone;
        an unlocked item then shows its schema, and one of another application is left out,
        while a locked item stays in, since it may be ours. */
    OwnedItemList findAccountItems (SecretService* service, const std::string& account, OwnedError& error) const
    {
        OwnedAttributes attributes (secret_attributes_build (&byAccountOnly, accountAttribute, account.c_str(), nullptr));
        OwnedItemList found (secret_service_search_sync (service, &byAccountOnly, attributes.get(),
                                                         SECRET_SEARCH_ALL, nullptr, &error.error));
        GList* kept = nullptr;

        for (auto* entry = found.get(); entry != nullptr; entry = entry->next)
        {
            auto* item = static_cast<SecretItem*> (entry->data);
            const GStringHandle itemSchema (secret_item_get_schema_name (item));

            if (secret_item_get_locked (item) || (itemSchema != nullptr && name == itemSchema.get()))
                kept = g_list_prepend (kept, g_object_ref (item));
        }

        return OwnedItemList (g_list_reverse (kept));
    }

    std::string name;
    SecretSchema schema {};
    SecretSchema byAccountOnly {};
};

LibsecretSecretStore::LibsecretSecretStore (std::string schemaName, UserPrompts userPrompts)
    : schema (std::make_unique<Schema> (std::move (schemaName))), prompts (userPrompts)
{
}

LibsecretSecretStore::~LibsecretSecretStore() = default;

namespace
{
/** Unlocks the locked ones of the items, asking the user through the Secret Service. */
int unlockItems (SecretService* service, GList* items, LibsecretSecretStore::UserPrompts prompts)
{
    BorrowedItemList locked;

    for (auto* entry = items; entry != nullptr; entry = entry->next)
        if (secret_item_get_locked (static_cast<SecretItem*> (entry->data)))
            locked.reset (g_list_prepend (locked.release(), entry->data));

    if (locked == nullptr)
        return SecretStoreStatus::success;

    // Nobody could answer the prompt, and the call would wait for ever.
    if (prompts == LibsecretSecretStore::UserPrompts::refused)
        return SecretStoreStatus::interactionNotAllowed;

    OwnedError error;
    GList* unlocked = nullptr;
    const auto count = secret_service_unlock_sync (service, locked.get(), nullptr, &unlocked, &error.error);
    OwnedItemList unlockedItems (unlocked);

    if (error && ! g_error_matches (error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return SecretStoreStatus::serviceNotAvailable;

    if (count < static_cast<gint> (g_list_length (locked.get())))
        return SecretStoreStatus::userCanceled;

    return SecretStoreStatus::success;
}

/** Whether an item can be added to the default keyring without asking anybody. */
bool defaultCollectionIsOpen (SecretService* service)
{
    OwnedError error;
    OwnedCollection collection (secret_collection_for_alias_sync (service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error.error));
    return ! error && collection != nullptr && ! secret_collection_get_locked (collection.get());
}
} // namespace

int LibsecretSecretStore::copySecret (const std::string& account, SecretString& secret)
{
    OwnedError error;
    OwnedService service (secret_service_get_sync (SECRET_SERVICE_NONE, nullptr, &error.error));

    if (error || service == nullptr)
        return SecretStoreStatus::serviceNotAvailable;

    const auto items = schema->findAccountItems (service.get(), account, error);

    if (error)
        return SecretStoreStatus::serviceNotAvailable;

    if (items == nullptr)
        return SecretStoreStatus::itemNotFound;

    if (const auto status = unlockItems (service.get(), items.get(), prompts); status != SecretStoreStatus::success)
        return status;

    // Every item of the account is unlocked now: the lookup neither asks nor misses one.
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

    // A locked item counts as existing, so a keyring that could not be read is never
    // overwritten with a new secret.
    const auto existing = schema->findAccountItems (service.get(), account, error);

    if (error)
        return SecretStoreStatus::serviceNotAvailable;

    if (existing != nullptr)
        return SecretStoreStatus::duplicateItem;

    // Storing into a locked or missing keyring asks the user for its password.
    if (prompts == UserPrompts::refused && ! defaultCollectionIsOpen (service.get()))
        return SecretStoreStatus::interactionNotAllowed;

    if (! secret_password_store_sync (&schema->schema, SECRET_COLLECTION_DEFAULT, account.c_str(),
                                      secret.c_str(), nullptr, &error.error,
                                      accountAttribute, account.c_str(), nullptr))
        return SecretStoreStatus::serviceNotAvailable;

    return SecretStoreStatus::success;
}

} // namespace platform
