#pragma once

#include "platform/SecretString.h"

#include <string>

namespace platform
{

/** Status codes of a SecretStore. They follow the codes of the macOS keychain, so that a
    start-up failure names the same numbers on every system. */
struct SecretStoreStatus
{
    static constexpr int success = 0;
    static constexpr int itemNotFound = -25300;
    static constexpr int duplicateItem = -25299;
    static constexpr int serviceNotAvailable = -25291;

    /** The item exists but is locked, and the user may not be asked to unlock it (no display). */
    static constexpr int interactionNotAllowed = -25308;

    /** The user dismissed the request to unlock the item. */
    static constexpr int userCanceled = -128;
};

/** The user's store of small secrets (on Linux the Secret Service: GNOME Keyring, KWallet),
    holding at most one secret per account name.

    Adding never replaces an item that already exists, also one that cannot be read right now
    (a locked keyring): a secret that other data depends on, such as the seed of a signing key,
    must never be overwritten because one read failed.

    Calls block until the store answers and may be made from any one thread at a time. */
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /** Reads the secret of the account into secret, first unlocking its item where the store
        allows it (the user may be asked). Returns success, itemNotFound, or another non-zero
        status when the store cannot be reached or the item cannot be read or unlocked. */
    virtual int copySecret (const std::string& account, SecretString& secret) = 0;

    /** Adds a secret for an account that has none. Returns success, duplicateItem when the
        account already has an item (readable or not), or another non-zero status. */
    virtual int addSecret (const std::string& account, const SecretString& secret) = 0;
};

} // namespace platform
