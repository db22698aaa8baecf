/*
 * Holds the two host actions and the updater behind the menu's commands, and starts the updater
 * once all three are checked.
 */
#include "host/MacSupport.h"

#include <juce_core/juce_core.h>

MacSupport::MacSupport (std::function<void()> clearTrustStore,
                        std::function<void()> editSearchPaths,
                        std::unique_ptr<platform::Updater> appUpdater)
    : clearTrustStoreAction (std::move (clearTrustStore)),
      editSearchPathsAction (std::move (editSearchPaths)),
      updater (std::move (appUpdater))
{
    // The menu calls all three without checking.
    jassert (clearTrustStoreAction && editSearchPathsAction && updater != nullptr);
    updater->start();
}
