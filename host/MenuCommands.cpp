/*
 * Holds the host's actions and the updater behind the menu commands, starting the updater once
 * construction has checked them.
 */
#include "host/MenuCommands.h"

#include <juce_core/juce_core.h>

MenuCommands::MenuCommands (HostActions actions, std::unique_ptr<platform::Updater> appUpdater)
    : hostActions (std::move (actions)),
      updater (std::move (appUpdater))
{
    // The menu calls all three without checking.
    jassert (hostActions.clearTrustStore && hostActions.editSearchPaths && updater != nullptr);
    updater->start();
}
