#include "scanning/PluginScanJob.h"

#include <mutex>

PluginScannerThread::ScanJob::ScanJob (juce::PluginDirectoryScanner& scannerToUse,
                                       ScanListLock& listLockToUse,
                                       ProgressCallback& onProgressToUse)
    : juce::ThreadPoolJob ("pluginscan"),
      scanner (&scannerToUse),
      listLock (&listLockToUse),
      onProgress (&onProgressToUse)
{
}

juce::ThreadPoolJob::JobStatus PluginScannerThread::ScanJob::runJob()
{
    for (;;)
    {
        juce::String name;
        bool filesRemain = false;

        {
            const std::lock_guard lock (*listLock);
            filesRemain = scanner->scanNextFile (true, name);
        }

        if (! filesRemain || shouldExit())
            return jobHasFinished;

        if (name.isNotEmpty())
            (*onProgress) (name.toStdString());
    }
}
