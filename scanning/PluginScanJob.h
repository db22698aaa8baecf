#pragma once

#include "scanning/PluginFileQueue.h"
#include "scanning/PluginScannerThread.h"

/** One of the four jobs of a format pass, each on its own thread "Pool": it takes the pass's
    files one at a time from the shared file queue until none is left or the custom scanner is
    stopped, and reports the name of each file it scanned (not the pass's last one, whose step
    empties the queue) through the scan thread's progress callback, on its thread.
    When it ends, it ends its scanner child, so that the child's place goes to another scan. */
class PluginScannerThread::ScanJob
{
public:
    ScanJob (PluginFileQueue& files, CustomPluginScanner& customScanner, ProgressCallback& onProgress);

    /** Runs the job to its end, on the calling thread. */
    void run();

private:
    void scanFiles();

    PluginFileQueue* const files;
    CustomPluginScanner* const customScanner;
    ProgressCallback* const onProgress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScanJob)
};
