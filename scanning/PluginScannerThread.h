#pragma once

#include "threading/MoveOnlyFunction.h"
#include "scanning/CustomPluginScanner.h"
#include "scanning/PluginLists.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <list>
#include <map>
#include <string>
#include <string_view>

/** The folders to search for each format, by the format's name, as the host's search-path
    settings give them (the format's default folders when their switch is on, then the user's
    own); folders that do not exist are dropped by the scan. A format without an entry is
    searched in its default folders. */
using SearchPathsByFormat = std::map<juce::String, juce::FileSearchPath>;

/** One scan of one page connection, on its own thread "Plugin scanner thread".

    It scans architecture after architecture, and within each the formats VST3 then VST, each
    format with four threads "Pool" running four jobs that share one file queue; every
    plug-in file is examined in a scanner child (CustomPluginScanner), whose place the scan
    shares with the host's other scans through childOptions. The four threads of a format are
    always joined before the format's pass ends, never killed.
    A file that an earlier architecture listed is skipped in the later ones.

    It works only on the copies it was given, and reports through its Callbacks.

    Destroying the object stops a scan that still runs (the error "Early thread termination
    requested") and waits until its jobs and scanner children have ended. */
class PluginScannerThread : private juce::Thread
{
public:
    using ProgressCallback = net::MoveOnlyFunction<void (std::string_view name)>;
    using FinishedCallback = net::MoveOnlyFunction<void (PluginListXmlByArchitecture result)>;
    using ErrorCallback = net::MoveOnlyFunction<void (std::string_view error)>;

    /** How the scan reports: onProgress for each file, then exactly one of onFinished and
        onError. */
    struct Callbacks
    {
        /** Pool threads, up to four at once: the name of each file a job has scanned. */
        ProgressCallback onProgress;

        /** Scan thread: every architecture's list. */
        FinishedCallback onFinished;

        /** Scan thread: the text of the failure. */
        ErrorCallback onError;
    };

    class ScanJob;

    static constexpr const char* earlyTerminationError = "Early thread termination requested";

    /** The error of a scan abandoned because no scanner child could be started. */
    static constexpr const char* scannerStartError = "Could not start a plug-in scanner process";

    /** previousLists: each architecture's list as the scan starts from it (its types and its
        blacklist); empty to scan everything anew. architectures: the names to scan, in order. */
    PluginScannerThread (PluginListXmlByArchitecture previousLists,
                         SearchPathsByFormat searchPaths,
                         std::list<std::string> architectures,
                         Callbacks callbacks,
                         ScannerChildOptions childOptions = {});

    ~PluginScannerThread() override;

    /** Starts the scan at normal priority. */
    void start();

    using juce::Thread::isThreadRunning;

private:
    void run() override;
    void scan();
    std::unique_ptr<juce::XmlElement> scanArchitecture (const std::string& architecture,
                                                        const std::list<juce::String>& skipList,
                                                        std::list<juce::String>& newSkipEntries);
    void scanFormat (PluginList& list, CustomPluginScanner& customScanner, juce::AudioPluginFormat& format);
    juce::FileSearchPath getSearchPath (juce::AudioPluginFormat& format) const;

    const PluginListXmlByArchitecture previousLists;
    const SearchPathsByFormat searchPaths;
    const std::list<std::string> architectures;
    Callbacks callbacks;
    const ScannerChildOptions childOptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginScannerThread)
};
