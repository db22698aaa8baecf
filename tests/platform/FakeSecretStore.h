#pragma once

#include "platform/SecretStore.h"

#include <map>
#include <optional>
#include <string>

namespace fakes
{
/** An in-memory SecretStore. Items can be made unreadable (a keyring that stays locked) and
    either call can be made to fail with a chosen status; it counts its calls. Like the real
    store, adding never replaces an item that exists, readable or not. */
class FakeSecretStore final : public platform::SecretStore
{
public:
    int copySecret (const std::string& account, platform::SecretString& secret) override
    {
        ++copyCalls;

        if (copyFailure.has_value())
            return *copyFailure;

        const auto item = items.find (account);

        if (item == items.end())
            return platform::SecretStoreStatus::itemNotFound;

        if (! item->second.readable)
            return unreadableStatus;

        secret = platform::SecretString (item->second.text);
        return platform::SecretStoreStatus::success;
    }

    int addSecret (const std::string& account, const platform::SecretString& secret) override
    {
        ++addCalls;

        if (addFailure.has_value())
            return *addFailure;

        if (items.count (account) != 0)
            return platform::SecretStoreStatus::duplicateItem;

        items[account] = { std::string (secret.view()), true };
        return platform::SecretStoreStatus::success;
    }

    struct Item
    {
        std::string text;
        bool readable = true;
    };

    std::map<std::string, Item> items;
    std::optional<int> copyFailure;
    std::optional<int> addFailure;
    int unreadableStatus = platform::SecretStoreStatus::itemNotFound;
    int copyCalls = 0;
    int addCalls = 0;
};
} // namespace fakes
