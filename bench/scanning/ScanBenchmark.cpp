// Scans a folder of VST2 plug-ins (Debian's set in /usr/lib/vst unless a folder is given) in two
// ways, in the same run:
//   out of process: the scan thread with its four jobs, each file examined in a scanner child
//                   (the real program), as the host scans;
//   in process:     JUCE's PluginDirectoryScanner without a custom scanner, one file after the
//                   other in this process.
// Both run three times, alternating, after one untimed scan that warms the file cache. The
// medians and their ratio are printed; the goal is a ratio of at most 1.0, so that isolating
// every plug-in in a child costs no time.
//
// Usage: bench_scanning [folder]

#include "scanning/PluginScannerThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct ScanResult
{
    double seconds = 0.0;
    int types = 0;
    int blacklisted = 0;
};

ScanResult scanOutOfProcess (const juce::FileSearchPath& folder)
{
    std::atomic<bool> ended { false };
    PluginListXmlByArchitecture result;
    const auto started = Clock::now();

    PluginScannerThread thread ({}, { { "VST3", {} }, { "VST", folder } }, { "native" },
                                { .onProgress = [] (std::string_view) {},
                                  .onFinished = [&] (PluginListXmlByArchitecture lists)
                                  {
                                      result = std::move (lists);
                                      ended = true;
                                  },
                                  .onError = [&] (std::string_view error)
                                  {
                                      std::cerr << "the scan failed: " << error << "\n";
                                      ended = true;
                                  } },
                                { juce::File (DERIDO_EXECUTABLE), std::chrono::seconds (10), nullptr });
    thread.start();

    // Lost children are reported through the message thread.
    while (! ended)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    ScanResult scan;
    scan.seconds = std::chrono::duration<double> (Clock::now() - started).count();

    if (const auto native = result.find ("native"); native != result.end())
    {
        juce::KnownPluginList list;
        list.recreateFromXml (*native->second);
        scan.types = list.getNumTypes();
        scan.blacklisted = list.getBlacklistedFiles().size();
    }

    return scan;
}

ScanResult scanInProcess (const juce::FileSearchPath& folder)
{
    juce::VSTPluginFormat format;
    juce::KnownPluginList list;
    const auto started = Clock::now();

    {
        juce::PluginDirectoryScanner scanner (list, format, folder, true, juce::File(), true);
        juce::String name;

        while (scanner.scanNextFile (true, name))
        {
        }
    }

    return { std::chrono::duration<double> (Clock::now() - started).count(), list.getNumTypes(), list.getBlacklistedFiles().size() };
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values[values.size() / 2];
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::FileSearchPath folder (argc > 1 ? argv[1] : "/usr/lib/vst");

    std::cout << "Scanning " << folder.toString() << "\n" << std::flush;

    // The children's own lines ("findAllTypesForFile ...") and the scan's would drown the
    // result; the children inherit this standard error.
    const int savedStandardError = dup (STDERR_FILENO);
    const int nowhere = open ("/dev/null", O_WRONLY);
    dup2 (nowhere, STDERR_FILENO);
    auto* const standardOutput = std::cout.rdbuf (nullptr);

    scanOutOfProcess (folder);

    std::vector<double> outOfProcess, inProcess;
    ScanResult lastOut, lastIn;

    for (int round = 0; round < 3; ++round)
    {
        lastOut = scanOutOfProcess (folder);
        outOfProcess.push_back (lastOut.seconds);
        lastIn = scanInProcess (folder);
        inProcess.push_back (lastIn.seconds);
    }

    std::cout.rdbuf (standardOutput);
    std::cout.clear();
    dup2 (savedStandardError, STDERR_FILENO);
    close (nowhere);
    close (savedStandardError);
    const auto ratio = median (outOfProcess) / median (inProcess);

    std::cout << std::fixed << std::setprecision (3)
              << "out of process, 4 children: " << median (outOfProcess) << " s (" << lastOut.types << " types, "
              << lastOut.blacklisted << " blacklisted)\n"
              << "in process, sequential:     " << median (inProcess) << " s (" << lastIn.types << " types, "
              << lastIn.blacklisted << " blacklisted)\n"
              << "ratio (goal <= 1.0):        " << ratio << "\n";
    return 0;
}
