#pragma once

#include "platform/SecretStore.h"

#include <memory>
#include <string>

namespace platform
{

/** SecretStore on the Secret Service of the user's session bus, through libsecret.

    Items carry the schema name given here and one attribute, "account". Both the read and the
    add first look the account's items up without unlocking anything, by the account attribute
    alone: a keyring loaded locked from disk does not match an item by its schema name, so a
    search that includes it would miss a locked item. A locked item is unlocked before it is
    read, which makes the Secret Service ask the user, as any desktop application's read does;
    where nobody can be asked (UserPrompts::refused, as without a display) the read fails with
    interactionNotAllowed instead of waiting for ever. An add stores only when no item exists,
    locked or not, because libsecret's store silently replaces an existing item. */
class LibsecretSecretStore final : public SecretStore
{
public:
    enum class UserPrompts { allowed, refused };

    explicit LibsecretSecretStore (std::string schemaName, UserPrompts prompts = UserPrompts::allowed);
    ~LibsecretSecretStore() override;

    int copySecret (const std::string& account, SecretString& secret) override;
    int addSecret (const std::string& account, const SecretString& secret) override;

    LibsecretSecretStore (const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator= (const LibsecretSecretStore&) = delete;

private:
    struct Schema;
    std::unique_ptr<Schema> schema;
    const UserPrompts prompts;
};

} // namespace platform
