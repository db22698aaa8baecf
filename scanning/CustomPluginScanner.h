#pragma once

#include "scanning/ScanListLock.h"
#include "scanning/ScannerChildLimit.h"
#include "scanning/ScannerSuperprocess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>

/** How scanner children are started and how long one file may take. */
struct ScannerChildOptions
{
    /** The program started as a scanner child: this program, unless a test says otherwise. */
    juce::File executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    /** A file whose child has not answered after this long is given up and blacklisted. The
        time counts from the request to a child that is running; the wait for a place and the
        child's start come before it. */
    std::chrono::nanoseconds timeLimit = std::chrono::seconds (10);

    /** The places that every scan of the host shares: each child holds one for its life. None
        means no limit beyond the scan's own threads. */
    std::shared_ptr<ScannerChildLimit> childLimit;
};

/** The custom scanner of one architecture pass's plug-in list: it never loads a plug-in in the
    host, but asks a scanner child of the pass's architecture, one child per scanning thread,
    so a plug-in that crashes or hangs costs only that child. The list blacklists a file whose
    scan failed; the thread's next file gets a new child. A file is blamed for a lost child
    only when the child was started for it: a child that had served other files and is lost
    (before or during the request) is replaced and the file asked again.

    A child is started only once a place of the child limit is free, and gives its place back
    when it ends; a scan thread that runs out of files ends its child (endChildOfThisThread) so
    that other scans get the place.

    findPluginTypesFor runs on the scan threads of a format pass, up to four at once; each
    holds the pass's list lock around the file queue's step, and this class lets go of it only
    while it waits for a place or its child examines the file. */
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

    /** Ends the calling thread's child, if it has one, and gives back its place. */
    void endChildOfThisThread();

    /** Asks every scan thread to stop: a wait for a place or for a reply ends within about
        50 ms, the file is answered with no types (neither listed nor blacklisted), and its
        child is ended. For good: the pass is being abandoned. Callable from any thread. */
    void stop() noexcept;

    bool isStopping() const noexcept;

    /** Why a scanner child could not be started, once one could not: the scan must then be
        abandoned, since no file can be examined. The files asked meanwhile are answered with
        no types and are not blacklisted, because nothing is known about them. */
    std::optional<juce::String> getStartFailure() const;

    /** The lock that the pass's scan jobs hold around each step of the file queue. */
    ScanListLock& getListLock() noexcept { return listLock; }

private:
    bool scanInChild (const juce::MemoryBlock& request,
                      const juce::String& fileOrIdentifier,
                      juce::OwnedArray<juce::PluginDescription>& result);
    ScannerSuperprocess* getChildForThisThread (bool& isNewChild, ScannerSuperprocess::LaunchResult& launch);
    void recordStartFailure (const juce::String& reason);

    const juce::String architecture;
    const ScannerChildOptions options;
    ScanListLock listLock;

    /** A thread's child with the place it holds; the child ends before its place is given back. */
    struct ChildSlot
    {
        ScannerChildLimit::Place place;   // declared first, so destroyed last
        std::unique_ptr<ScannerSuperprocess> child;

        void end()
        {
            child.reset();
            place = {};
        }
    };

    mutable std::mutex mutex;   // guards superprocesses and startFailure
    std::map<pthread_t, ChildSlot> superprocesses;
    std::optional<juce::String> startFailure;
    std::atomic<bool> stopping { false };

    struct CompareFiles
    {
        bool operator() (const juce::String& a, const juce::String& b) const noexcept { return a.compare (b) < 0; }
    };

    // A set, so that a file is looked up without a walk through every file listed before.
    const std::set<juce::String, CompareFiles> skipList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPluginScanner)
};
