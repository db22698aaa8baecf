#include "scanning/CustomPluginScanner.h"

#include "platform/Diagnostics.h"
#include "scanning/ScanMessages.h"

#include <algorithm>

CustomPluginScanner::CustomPluginScanner (juce::String architectureToUse,
                                          std::list<juce::String> skipListToUse,
                                          ScannerChildOptions optionsToUse)
    : architecture (std::move (architectureToUse)),
      options (std::move (optionsToUse)),
      skipList (skipListToUse.begin(), skipListToUse.end())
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
    if (skipList.count (fileOrIdentifier) != 0)
    {
        platform::logLine ("Skipping ", fileOrIdentifier);
        return true;
    }

    const auto request = writeScanRequest ({ format.getName(), fileOrIdentifier });

    // The other jobs may use the list and the file queue while this child works: result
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
        auto* childOrNull = getChildForThisThread (isNewChild, launch);

        // Stopped while waiting for a place: nothing is known about the file.
        if (childOrNull == nullptr)
            return true;

        auto& child = *childOrNull;

        // Not the file's fault: it is neither blacklisted nor listed, and the scan is abandoned.
        if (launch.failure == ScannerSuperprocess::LaunchFailure::childDidNotStart)
        {
            endChildOfThisThread();
            recordStartFailure (launch.reason);
            return true;
        }

        auto exchange = child.exchange (request, options.timeLimit, [this] { return isStopping(); });

        switch (exchange.outcome)
        {
            case ScannerSuperprocess::Outcome::answered:
                if (exchange.reply != nullptr)
                    if (const auto dropped = readScanReply (*exchange.reply, fileOrIdentifier, result); dropped > 0)
                        platform::logLine ("WARNING: A scanner child described ", dropped, " plug-in types of other files when asked for ",
                                           fileOrIdentifier, "; they are dropped");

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

ScannerSuperprocess* CustomPluginScanner::getChildForThisThread (bool& isNewChild, ScannerSuperprocess::LaunchResult& launch)
{
    ChildSlot lostChild;

    {
        const std::lock_guard lock (mutex);
        auto& slot = superprocesses[pthread_self()];

        if (slot.child != nullptr && ! slot.child->hasLostConnection())
        {
            isNewChild = false;
            return slot.child.get();
        }

        lostChild = std::move (slot);
    }

    // The lost child ends and gives back its place before this thread queues for a new one:
    // a thread never waits for a place while it holds one, so the scans cannot block each other.
    lostChild.end();
    isNewChild = true;

    ChildSlot newChild;

    if (options.childLimit != nullptr)
    {
        newChild.place = options.childLimit->take ([this] { return isStopping(); });

        if (! newChild.place.isHeld())
            return nullptr;
    }

    // Only this thread uses or ends its own entry, so the launch needs no lock, and the
    // children of four threads start at the same time.
    newChild.child = std::make_unique<ScannerSuperprocess>();
    launch = newChild.child->launch (options.executable, architecture);

    const std::lock_guard lock (mutex);
    auto& slot = superprocesses[pthread_self()];
    slot = std::move (newChild);
    return slot.child.get();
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
    ChildSlot slot;

    {
        const std::lock_guard lock (mutex);

        if (const auto entry = superprocesses.find (pthread_self()); entry != superprocesses.end())
            slot = std::move (entry->second);
    }

    slot.end();
}

void CustomPluginScanner::stop() noexcept
{
    stopping = true;
}

bool CustomPluginScanner::isStopping() const noexcept
{
    return stopping;
}

void CustomPluginScanner::scanFinished()
{
    endChildOfThisThread();
}
