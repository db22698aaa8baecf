#include "scanning/ScanCompletion.h"

#include "scanning/PluginCatalogue.h"

std::string applyScanResult (PluginListsByArchitecture& lists,
                             std::mutex& listsMutex,
                             juce::PropertiesFile& settings,
                             const PluginListXmlByArchitecture& scanResult)
{
    {
        const std::lock_guard lock (listsMutex);
        replacePluginLists (lists, scanResult);
    }

    // Only the message thread writes the lists, so reading them here needs no lock.
    storePluginLists (settings, lists);
    return encodePluginListMessage (makePluginListMessage (lists));
}
