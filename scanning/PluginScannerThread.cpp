#include "scanning/PluginScannerThread.h"

#include "platform/Diagnostics.h"
#include "platform/ThreadName.h"
#include "threading/JoinedThreads.h"
#include "scanning/DefaultPluginFolders.h"
#include "scanning/PluginFileSearch.h"
#include "scanning/PluginScanJob.h"

#include <stdexcept>

namespace
{
constexpr int jobsPerFormat = 4;
constexpr int jobPollIntervalMs = 50;

void logBlacklist (const PluginList& list)
{
    for (auto& entry : list.getBlacklistedFiles())
        platform::logLine ("scan:  ", entry);
}
} // namespace

PluginScannerThread::PluginScannerThread (PluginListXmlByArchitecture previousListsToUse,
                                          SearchPathsByFormat searchPathsToUse,
                                          std::list<std::string> architecturesToUse,
                                          Callbacks callbacksToUse,
                                          ScannerChildOptions childOptionsToUse)
    : juce::Thread ("Plugin scanner thread"),
      previousLists (std::move (previousListsToUse)),
      searchPaths (std::move (searchPathsToUse)),
      architectures (std::move (architecturesToUse)),
      callbacks (std::move (callbacksToUse)),
      childOptions (std::move (childOptionsToUse))
{
}

PluginScannerThread::~PluginScannerThread()
{
    signalThreadShouldExit();
    waitForThreadToExit (-1);
}

void PluginScannerThread::start()
{
    startThread (juce::Thread::Priority::normal);
}

void PluginScannerThread::run()
{
    platform::setCurrentThreadName (getThreadName().toStdString());

    try
    {
        scan();
    }
    catch (const std::exception& error)
    {
        callbacks.onError (error.what());
    }
    catch (...)
    {
        callbacks.onError ({});
    }
}

void PluginScannerThread::scan()
{
    PluginListXmlByArchitecture result;
    std::list<juce::String> skipList;

    for (auto& architecture : architectures)
    {
        std::list<juce::String> listedNow;
        result[architecture] = scanArchitecture (architecture, skipList, listedNow);
        skipList.splice (skipList.end(), listedNow);
    }

    callbacks.onFinished (std::move (result));
}

std::unique_ptr<juce::XmlElement> PluginScannerThread::scanArchitecture (const std::string& architecture,
                                                                         const std::list<juce::String>& skipList,
                                                                         std::list<juce::String>& newSkipEntries)
{
    PluginList list;

    if (const auto previous = previousLists.find (architecture); previous != previousLists.end() && previous->second != nullptr)
        list.recreateFromXml (*previous->second);

    platform::logLine ("scan: Scanning for architecture ", architecture, " with blacklist:");
    logBlacklist (list);

    // Leaving here, also by an exception, ends the pass's children.
    CustomPluginScanner customScanner (juce::String (architecture), skipList, childOptions);

    // Audio Units do not exist on this system, so there are two format passes, not three.
    juce::VST3PluginFormat vst3;
    juce::VSTPluginFormat vst;

    for (juce::AudioPluginFormat* format : { static_cast<juce::AudioPluginFormat*> (&vst3), static_cast<juce::AudioPluginFormat*> (&vst) })
        scanFormat (list, customScanner, *format);

    for (auto& type : list.getTypes())
        newSkipEntries.push_back (type.fileOrIdentifier);

    auto listXml = list.createXml();

    platform::logLine ("scan: Scan finished for architecture ", architecture, " with blacklist:");
    logBlacklist (list);
    platform::logLine ("---");
    return listXml;
}

void PluginScannerThread::scanFormat (PluginList& list, CustomPluginScanner& customScanner, juce::AudioPluginFormat& format)
{
    auto path = getSearchPath (format);
    path.removeNonExistentPaths();
    path.removeRedundantPaths();

    // Standard output, flushed at once: the host's is usually a pipe that nobody would see
    // before the host ends.
    platform::outputLine ("scan: Search path for ", format.getName(), ": ", path.toString());

    // The queue is given the files rather than the folders: the format's own search follows
    // links into folders it has already searched, endlessly for a link loop.
    PluginFileQueue files (list, format, customScanner, findPluginFiles (format, path));

    // Declared after the queue, so that every job has ended before it goes.
    JoinedThreads jobs;

    try
    {
        jobs.start (jobsPerFormat, "Pool", [&]
        {
            ScanJob (files, customScanner, callbacks.onProgress).run();
        });
    }
    catch (...)
    {
        customScanner.stop();
        throw;
    }

    while (! jobs.haveAllEnded() && ! threadShouldExit() && ! customScanner.getStartFailure().has_value())
        wait (jobPollIntervalMs);

    // The jobs still running give up their file within about 50 ms and end their children.
    if (! jobs.haveAllEnded())
        customScanner.stop();

    jobs.joinAll();

    if (threadShouldExit())
        throw std::runtime_error (earlyTerminationError);

    // Without scanner children no file can be examined: rather than an empty catalogue, the
    // page gets an error, and nothing is stored or blacklisted.
    if (const auto failure = customScanner.getStartFailure())
    {
        platform::logLine ("scan: ", scannerStartError, ": ", *failure);
        throw std::runtime_error (scannerStartError);
    }
}

juce::FileSearchPath PluginScannerThread::getSearchPath (juce::AudioPluginFormat& format) const
{
    if (const auto entry = searchPaths.find (format.getName()); entry != searchPaths.end())
        return entry->second;

    return getDefaultPluginFolders (format);
}
