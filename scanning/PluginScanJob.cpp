/*
 * Runs one scan job, which takes files from the shared queue until none is left or the scanner
 * stops, then ends its scanner child.
 */
#include "scanning/PluginScanJob.h"

#include <mutex>

PluginScannerThread::ScanJob::ScanJob (PluginFileQueue& filesToUse,
                                       CustomPluginScanner& customScannerToUse,
                                       ProgressCallback& onProgressToUse)
    : files (&filesToUse),
      customScanner (&customScannerToUse),
      onProgress (&onProgressToUse)
{
}

void PluginScannerThread::ScanJob::run()
{
    scanFiles();
    customScanner->endChildOfThisThread();
}

void PluginScannerThread::ScanJob::scanFiles()
{
    for (;;)
    {
        juce::String name;
        bool filesRemain = false;

        {
            // Each queue step runs under the scanner's list lock, so the jobs take their files one
            // at a time.
            const std::lock_guard lock (customScanner->getListLock());
            filesRemain = files->scanNextFile (name);
        }

        if (! filesRemain || customScanner->isStopping())
            return;

        // An empty name is not reported.
        if (name.isNotEmpty())
            (*onProgress) (name.toStdString());
    }
}
