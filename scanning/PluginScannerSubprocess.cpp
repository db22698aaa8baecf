#include "scanning/PluginScannerSubprocess.h"

#include "platform/Diagnostics.h"
#include "platform/ThreadName.h"
#include "process/FastExit.h"
#include "scanning/ScanMessages.h"

#include <unistd.h>

#include <chrono>

namespace
{
constexpr auto hostWatchInterval = std::chrono::milliseconds (100);
} // namespace

PluginScannerSubprocess::PluginScannerSubprocess()
{
    formatManager.addDefaultFormats();
}

PluginScannerSubprocess::~PluginScannerSubprocess()
{
    {
        const std::lock_guard lock (hostWatchMutex);
        stopWatchingHost = true;
    }

    hostWatchCondition.notify_all();

    if (hostWatch.joinable())
        hostWatch.join();

    cancelPendingUpdate();
}

void PluginScannerSubprocess::handleConnectionMade()
{
    const std::lock_guard lock (hostWatchMutex);

    // A member, joined in the destructor's body.
    if (! hostWatch.joinable() && ! stopWatchingHost)
        hostWatch = std::thread ([this, host = (int) getppid()] { watchHost (host); });
}

void PluginScannerSubprocess::watchHost (int hostProcessId)
{
    platform::setCurrentThreadName ("Host watch");

    // A host that ended without a word (killed, or quitting while a plug-in holds this
    // process's message thread, where the framework reports the lost pipe) leaves this process
    // to another parent.
    std::unique_lock lock (hostWatchMutex);

    while (! hostWatchCondition.wait_for (lock, hostWatchInterval, [this] { return stopWatchingHost; }))
        if ((int) getppid() != hostProcessId)
            fastExit();
}

void PluginScannerSubprocess::handleMessageFromCoordinator (const juce::MemoryBlock& message)
{
    if (message.isEmpty())
        return;

    const std::lock_guard lock (mutex);
    const auto results = scanOne (message);

    if (! results.isEmpty())
    {
        sendResults (results);
        return;
    }

    // Either this thread may not create the plug-in, or it found nothing: the message thread
    // scans it (again) and gives the one answer.
    pendingRequests.push_back (message);
    triggerAsyncUpdate();
}

void PluginScannerSubprocess::handleAsyncUpdate()
{
    for (;;)
    {
        const std::lock_guard lock (mutex);

        if (pendingRequests.empty())
            return;

        sendResults (scanOne (pendingRequests.front()));
        pendingRequests.pop_front();
    }
}

void PluginScannerSubprocess::handleConnectionLost()
{
    // Nothing of a scanner outlives its host; leave without running any plug-in's destructors.
    fastExit();
}

juce::OwnedArray<juce::PluginDescription> PluginScannerSubprocess::scanOne (const juce::MemoryBlock& message)
{
    const auto startTime = std::chrono::steady_clock::now();
    const auto request = readScanRequest (message);

    juce::PluginDescription question;
    question.fileOrIdentifier = request.fileOrIdentifier;

    juce::OwnedArray<juce::PluginDescription> results;

    for (auto* format : formatManager.getFormats())
    {
        if (format->getName() != request.formatName)
            continue;

        if (! juce::MessageManager::getInstance()->isThisTheMessageThread()
            && ! format->requiresUnblockedMessageThreadDuringCreation (question))
            break;

        format->findAllTypesForFile (results, request.fileOrIdentifier);

        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - startTime);
        const auto elapsedMs = float (elapsed.count() / 1000) / 1000.0;
        platform::logLine ("findAllTypesForFile (pid ", getpid(), ") ", request.fileOrIdentifier, " has ",
                           results.size(), " types (in ", elapsedMs, " ms)");
        break;
    }

    return results;
}

void PluginScannerSubprocess::sendResults (const juce::OwnedArray<juce::PluginDescription>& results)
{
    sendMessageToCoordinator (writeScanReply (results));
}
