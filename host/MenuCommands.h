#pragma once

#include "platform/Updater.h"

#include <functional>
#include <memory>

/** What the tray menu's commands reach in the host: the two host actions, bound by the host,
    and the updater, which is started when this object is made. The tray menu owns it and
    outlives every menu built on it. Message thread.
*/
class MenuCommands
{
public:
    /** The host's side of two commands; each is called on the message thread. */
    struct HostActions
    {
        /** Empties the trust store; asks nothing. */
        std::function<void()> clearTrustStore;

        /** Opens the search-path editor, or brings the open one to the front. */
        std::function<void()> editSearchPaths;
    };

    MenuCommands (HostActions hostActions, std::unique_ptr<platform::Updater> updater);

    MenuCommands (const MenuCommands&) = delete;
    MenuCommands& operator= (const MenuCommands&) = delete;

    /** Empties the trust store; asks nothing. */
    void clearTrustStore() const { hostActions.clearTrustStore(); }

    /** Opens the search-path editor, or brings the open one to the front. */
    void editSearchPaths() const { hostActions.editSearchPaths(); }

    /** Tells the user how updates arrive. */
    void checkForUpdates() const { updater->checkForUpdates(); }

private:
    const HostActions hostActions;
    const std::unique_ptr<platform::Updater> updater;
};
