#pragma once

#include "platform/SecretStore.h"

#include <memory>
#include <string>

namespace platform
{

/** SecretStore on the Secret Service of the user's session bus, through libsecret.

    Items carry the schema name given here and one attribute, "account". A read may make the
    Secret Service ask the user to unlock the keyring, as any desktop application's read does.
    An add first searches without unlocking and stores only when no item exists, because
    libsecret's store silently replaces an existing item. */
class LibsecretSecretStore final : public SecretStore
{
public:
    explicit LibsecretSecretStore (std::string schemaName);
    ~LibsecretSecretStore() override;

    int copySecret (const std::string& account, SecretString& secret) override;
    int addSecret (const std::string& account, const SecretString& secret) override;

    LibsecretSecretStore (const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator= (const LibsecretSecretStore&) = delete;

private:
    struct Schema;
    std::unique_ptr<Schema> schema;
};

} // namespace platform
