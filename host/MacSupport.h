#pragma once

#include "platform/Updater.h"

#include <functional>
#include <memory>

/** What the tray menu's commands reach in the host: the two host actions, bound by the host,
    and the updater, which is started when this object is made. The tray menu owns it and
    outlives every menu built on it. Message thread.
*/
class MacSupport
{
public:
    MacSupport (std::function<void()> clearTrustStore,
                std::function<void()> editSearchPaths,
                std::unique_ptr<platform::Updater> updater);

    MacSupport (const MacSupport&) = delete;
    MacSupport& operator= (const MacSupport&) = delete;

    /** Empties the trust store; asks nothing. */
    void clearTrustStore() const { clearTrustStoreAction(); }

    /** Opens the search-path editor, or brings the open one to the front. */
    void editSearchPaths() const { editSearchPathsAction(); }

    /** Tells the user how updates arrive. */
    void checkForUpdates() const { updater->checkForUpdates(); }

private:
    const std::function<void()> clearTrustStoreAction;
    const std::function<void()> editSearchPathsAction;
    const std::unique_ptr<platform::Updater> updater;
};
