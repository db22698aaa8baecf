#include "host/MacSupport.h"

#include <juce_core/juce_core.h>

MacSupport::MacSupport (std::function<void()> clearTrustStoreAction,
                        std::function<void()> editSearchPathsAction,
                        std::unique_ptr<platform::Updater> appUpdater)
    : clearTrustStore (std::move (clearTrustStoreAction)),
      editSearchPaths (std::move (editSearchPathsAction)),
      updater (std::move (appUpdater))
{
    // The menu calls all three without checking.
    jassert (clearTrustStore && editSearchPaths && updater != nullptr);
    updater->start();
}
