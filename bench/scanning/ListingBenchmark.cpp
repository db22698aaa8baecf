// Lists again what a scan has listed, as "listPlugins" does after a scan when nothing has
// changed: the stored lists read back, handed to the scan thread, every file found up to date,
// the result stored in the settings and the catalogue written. Two folders of generated VST2
// files, 500 and 5000, in the same run; nothing is loaded, so this is the bookkeeping alone.
// The medians of three rounds and their ratio are printed; the goal is a ratio of at most 12
// for ten times the files (linear, give or take the sorting).
//
// Usage: bench_listing

#include "scanning/PluginCatalogue.h"
#include "scanning/PluginLists.h"
#include "scanning/PluginScannerThread.h"
#include "scanning/ScanCompletion.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

/** A temporary folder of empty files named like VST2 plug-ins, and settings whose stored list
    holds one up-to-date type for each, as a scan of them would have left it. */
class ListedFolder
{
public:
    explicit ListedFolder (int numFiles)
    {
        auto pattern = (std::filesystem::temp_directory_path() / "derido-listing-bench.XXXXXX").string();

        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("could not make a temporary folder");

        root = pattern;
        std::filesystem::create_directories (root / "plugins");

        auto list = std::make_unique<juce::XmlElement> ("KNOWNPLUGINS");

        for (int i = 0; i < numFiles; ++i)
        {
            const juce::File file ((root / "plugins" / ("Generated Plugin " + std::to_string (i) + ".so")).string());
            file.create();

            juce::PluginDescription type;
            type.name = "Generated " + juce::String (i);
            type.descriptiveName = type.name;
            type.pluginFormatName = "VST";
            type.category = "Effect";
            type.manufacturerName = "Quorvel Bench";
            type.version = "1.0.0";
            type.fileOrIdentifier = file.getFullPathName();
            type.lastFileModTime = file.getLastModificationTime();
            type.lastInfoUpdateTime = juce::Time::getCurrentTime();
            type.uniqueId = type.deprecatedUid = 1000 + i;
            type.numInputChannels = type.numOutputChannels = 2;
            list->prependChildElement (type.createXml().release());
        }

        juce::XmlElement stored ("PluginLists");
        auto* native = stored.createNewChildElement ("PluginListByArchitecture");
        native->setAttribute ("architecture", "native");
        native->addChildElement (list.release());

        juce::PropertiesFile::Options options;
        options.applicationName = "Quorvel Derido";
        options.filenameSuffix = "settings";
        options.folderName = juce::String (root.string());
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile> (options);
        settings->setValue (pluginListsSettingKey, &stored);
        settings->saveIfNeeded();
    }

    ~ListedFolder()
    {
        settings.reset();
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    juce::FileSearchPath plugins() const { return juce::FileSearchPath (juce::String ((root / "plugins").string())); }

    std::filesystem::path root;
    std::unique_ptr<juce::PropertiesFile> settings;
};

/** One listing, timed: seconds, and the number of records in the catalogue. */
std::pair<double, std::size_t> listAgain (ListedFolder& folder)
{
    const auto started = Clock::now();

    PluginListsByArchitecture lists;
    std::mutex listsMutex;
    loadPluginListsFromSettings (lists, *folder.settings);

    PluginListXmlByArchitecture previous;

    for (auto& [architecture, list] : lists)
        previous.emplace (architecture, list->createXml());

    std::promise<PluginListXmlByArchitecture> finished;
    auto result = finished.get_future();

    PluginScannerThread thread (std::move (previous), { { "VST3", {} }, { "VST", folder.plugins() } }, { "native" },
                                { .onProgress = [] (std::string_view) {},
                                  .onFinished = [&] (PluginListXmlByArchitecture lists) { finished.set_value (std::move (lists)); },
                                  .onError = [&] (std::string_view error)
                                  { finished.set_exception (std::make_exception_ptr (std::runtime_error (std::string (error)))); } },
                                { juce::File (DERIDO_EXECUTABLE), std::chrono::seconds (10), nullptr });
    thread.start();

    const auto catalogue = applyScanResult (lists, listsMutex, *folder.settings, result.get());
    const auto seconds = std::chrono::duration<double> (Clock::now() - started).count();

    std::size_t records = 0;

    for (auto at = catalogue.find ("\"fileOrIdentifier\""); at != std::string::npos; at = catalogue.find ("\"fileOrIdentifier\"", at + 1))
        ++records;

    return { seconds, records };
}

double medianOfThree (ListedFolder& folder, std::size_t expectedRecords)
{
    std::vector<double> times;

    for (int round = 0; round < 3; ++round)
    {
        const auto [seconds, records] = listAgain (folder);

        if (records != expectedRecords)
            throw std::runtime_error ("the catalogue holds " + std::to_string (records) + " records, not "
                                      + std::to_string (expectedRecords));

        times.push_back (seconds);
    }

    std::sort (times.begin(), times.end());
    return times[1];
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    constexpr int small = 500, large = 5000;

    // The scan's own lines, written straight to the descriptors, would drown the result.
    std::cout << std::flush;
    const int savedOutput = ::dup (STDOUT_FILENO), savedError = ::dup (STDERR_FILENO);
    const int nowhere = ::open ("/dev/null", O_WRONLY);
    ::dup2 (nowhere, STDOUT_FILENO);
    ::dup2 (nowhere, STDERR_FILENO);

    ListedFolder smallFolder (small), largeFolder (large);
    listAgain (smallFolder);   // warms the file cache

    const auto smallTime = medianOfThree (smallFolder, small);
    const auto largeTime = medianOfThree (largeFolder, large);

    ::dup2 (savedOutput, STDOUT_FILENO);
    ::dup2 (savedError, STDERR_FILENO);
    ::close (nowhere);
    ::close (savedOutput);
    ::close (savedError);

    std::cout << std::fixed << std::setprecision (3)
              << "listing " << small << " files:  " << smallTime << " s\n"
              << "listing " << large << " files: " << largeTime << " s\n"
              << "ratio for 10x the files (goal <= 12): " << largeTime / smallTime << "\n";
    return 0;
}
