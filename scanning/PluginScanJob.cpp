#include "scanning/PluginScanJob.h"

#include <mutex>

PluginScannerThread::ScanJob::ScanJob (juce::PluginDirectoryScanner& scannerToUse,
                                       CustomPluginScanner& customScannerToUse,
                                       ProgressCallback& onProgressToUse)
    : scanner (&scannerToUse),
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
            const std::lock_guard lock (customScanner->getListLock());
            filesRemain = scanner->scanNextFile (true, name);
        }

        if (! filesRemain || customScanner->isStopping())
            return;

        if (name.isNotEmpty())
            (*onProgress) (name.toStdString());
    }
}
