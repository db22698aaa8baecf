#pragma once

#include "scanning/ScanListLock.h"
#include "scanning/ScannerSuperprocess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>

/** How scanner children are started and how long one file may take. */
struct ScannerChildOptions
{
    /** The program started as a scanner child: this program, unless a test says otherwise. */
    juce::File executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    /** A file whose child has not answered after this long is given up and blacklisted. */
    std::chrono::nanoseconds timeLimit = std::chrono::seconds (10);
};

/** The custom scanner of one architecture pass's plug-in list: it never loads a plug-in in the
    host, but asks a scanner child of the pass's architecture, one child per scanning thread,
    so a plug-in that crashes or hangs costs only that child. The list blacklists a file whose
    scan failed; the thread's next file gets a new child. A file is blamed for a lost child
    only when the child was started for it: a child that had served other files and is lost
    (before or during the request) is replaced and the file asked again.

    findPluginTypesFor runs on the pool threads of a format pass, up to four at once; each
    holds the pass's list lock around the directory scanner's step, and this class lets go of
    it only while its child examines the file. */
class CustomPluginScanner : public juce::KnownPluginList::CustomScanner
{
public:
    /** skipList: the files and identifiers that an earlier architecture of the same scan has
        listed; they are answered at once, with no types and without a child. */
    CustomPluginScanner (juce::String architecture, std::list<juce::String> skipList, ScannerChildOptions options = {});
    ~CustomPluginScanner() override;

    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override;

    /** Ends the calling thread's child, if it has one. */
    void scanFinished() override;

    /** Why a scanner child could not be started, once one could not: the scan must then be
        abandoned, since no file can be examined. The files asked meanwhile are answered with
        no types and are not blacklisted, because nothing is known about them. */
    std::optional<juce::String> getStartFailure() const;

    /** The lock that the pass's scan jobs hold around each step of the directory scanner. */
    ScanListLock& getListLock() noexcept { return listLock; }

private:
    bool scanInChild (const juce::MemoryBlock& request,
                      const juce::String& fileOrIdentifier,
                      juce::OwnedArray<juce::PluginDescription>& result);
    ScannerSuperprocess& getChildForThisThread (bool& isNewChild, ScannerSuperprocess::LaunchResult& launch);
    void endChildOfThisThread();
    void recordStartFailure (const juce::String& reason);

    const juce::String architecture;
    const ScannerChildOptions options;
    ScanListLock listLock;

    mutable std::mutex mutex;   // guards superprocesses and startFailure
    std::map<pthread_t, std::unique_ptr<ScannerSuperprocess>> superprocesses;
    std::optional<juce::String> startFailure;

    const std::list<juce::String> skipList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};
