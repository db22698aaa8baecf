#include "scanning/CustomPluginScanner.h"

#include "scanning/ScanMessages.h"

#include <algorithm>
#include <iostream>

CustomPluginScanner::CustomPluginScanner (juce::String architectureToUse,
                                          std::list<juce::String> skipListToUse,
                                          ScannerChildOptions optionsToUse)
    : architecture (std::move (architectureToUse)),
      options (std::move (optionsToUse)),
      skipList (std::move (skipListToUse))
{
}

CustomPluginScanner::~CustomPluginScanner()
{
    const std::lock_guard lock (mutex);
    superprocesses.clear();
}

bool CustomPluginScanner::findPluginTypesFor (juce::AudioPluginFormat& format,
                                              juce::OwnedArray<juce::PluginDescription>& result,
                                              const juce::String& fileOrIdentifier)
{
    if (std::find (skipList.begin(), skipList.end(), fileOrIdentifier) != skipList.end())
    {
        std::cerr << "Skipping " << fileOrIdentifier << "\n";
        return true;
    }

    const auto request = writeScanRequest ({ format.getName(), fileOrIdentifier });

    // The other jobs may use the list and the directory scanner while this child works: result
    // belongs to the calling thread alone, and the list takes the types in once the lock is
    // held again.
    return listLock.runUnlocked ([&] { return scanInChild (request, fileOrIdentifier, result); });
}

bool CustomPluginScanner::scanInChild (const juce::MemoryBlock& request,
                                       const juce::String& fileOrIdentifier,
                                       juce::OwnedArray<juce::PluginDescription>& result)
{
    for (;;)
    {
        bool isNewChild = false;
        ScannerSuperprocess::LaunchResult launch;
        auto& child = getChildForThisThread (isNewChild, launch);

        // Not the file's fault: it is neither blacklisted nor listed, and the scan is abandoned.
        if (launch.failure == ScannerSuperprocess::LaunchFailure::childDidNotStart)
        {
            endChildOfThisThread();
            recordStartFailure (launch.reason);
            return true;
        }

        auto exchange = child.exchange (request, options.timeLimit, [this] { return shouldExit(); });

        switch (exchange.outcome)
        {
            case ScannerSuperprocess::Outcome::answered:
                if (exchange.reply != nullptr)
                    if (const auto dropped = readScanReply (*exchange.reply, fileOrIdentifier, result); dropped > 0)
                        std::cerr << "WARNING: A scanner child described " << dropped << " plug-in types of other files when asked for "
                                  << fileOrIdentifier << "; they are dropped" << std::endl;

                if (child.hasLostConnection())
                    endChildOfThisThread();

                return true;

            case ScannerSuperprocess::Outcome::notSent:
            case ScannerSuperprocess::Outcome::lost:
                endChildOfThisThread();

                // A child that had scanned other files may have gone for their sake (a plug-in's
                // thread that crashed after its scan): only a child started for this file can
                // show that the file is at fault.
                if (isNewChild)
                    return false;

                continue;

            case ScannerSuperprocess::Outcome::stopped:
                // The child may still be busy with this file, and its late answer must never be
                // taken for the next one.
                endChildOfThisThread();
                return true;

            case ScannerSuperprocess::Outcome::failed:
                endChildOfThisThread();
                return false;
        }
    }
}

ScannerSuperprocess& CustomPluginScanner::getChildForThisThread (bool& isNewChild, ScannerSuperprocess::LaunchResult& launch)
{
    std::unique_ptr<ScannerSuperprocess> lostChild;
    ScannerSuperprocess* child = nullptr;

    {
        const std::lock_guard lock (mutex);
        auto& slot = superprocesses[pthread_self()];

        if (slot != nullptr && slot->hasLostConnection())
            lostChild = std::move (slot);

        isNewChild = slot == nullptr;

        if (isNewChild)
            slot = std::make_unique<ScannerSuperprocess>();

        child = slot.get();
    }

    lostChild.reset();

    // Only this thread uses or ends its own entry, so the launch needs no lock, and the
    // children of four threads start at the same time.
    if (isNewChild)
        launch = child->launch (options.executable, architecture);

    return *child;
}

void CustomPluginScanner::recordStartFailure (const juce::String& reason)
{
    const std::lock_guard lock (mutex);

    if (! startFailure.has_value())
        startFailure = reason;
}

std::optional<juce::String> CustomPluginScanner::getStartFailure() const
{
    const std::lock_guard lock (mutex);
    return startFailure;
}

void CustomPluginScanner::endChildOfThisThread()
{
    std::unique_ptr<ScannerSuperprocess> child;

    {
        const std::lock_guard lock (mutex);

        if (const auto entry = superprocesses.find (pthread_self()); entry != superprocesses.end())
            child = std::move (entry->second);
    }
}

void CustomPluginScanner::scanFinished()
{
    endChildOfThisThread();
}
