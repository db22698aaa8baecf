#include "host/DeridoPluginHost.h"

void DeridoPluginHost::addWorker (std::unique_ptr<WorkerSuperprocess> worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Its loss was reported before it joined the list, so no later report will remove it.
    if (worker->hasLostConnection())
        return;

    workers.push_back (std::move (worker));
}

void DeridoPluginHost::removeWorker (WorkerSuperprocess* worker)
{
    JUCE_ASSERT_MESSAGE_THREAD

    workers.remove_if ([worker] (const auto& entry) { return entry.get() == worker; });
}
