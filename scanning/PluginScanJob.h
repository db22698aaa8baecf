#pragma once

#include "scanning/PluginScannerThread.h"

/** One of the four jobs of a format pass, named "pluginscan": it takes the pass's files one
    at a time from the shared directory scanner until none is left or the pool asks it to
    stop, and reports the name of each file it scanned (not the pass's last one, whose step
    empties the scanner) through the scan thread's progress callback, on its pool thread. */
class PluginScannerThread::ScanJob : public juce::ThreadPoolJob
{
public:
    ScanJob (juce::PluginDirectoryScanner& scanner, ScanListLock& listLock, ProgressCallback& onProgress);

    JobStatus runJob() override;

private:
    juce::PluginDirectoryScanner* const scanner;
    ScanListLock* const listLock;
    ProgressCallback* const onProgress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanJob)
};
