/*
 * Serves the files of a format pass to its scan jobs one per call, from the end of the array
 * towards index 0. For each file it decides whether the list's entry is current, whether the file
 * is blacklisted, or whether the custom scanner must examine it, then records a failure or the
 * types found.
 */
#include "scanning/PluginFileQueue.h"

PluginFileQueue::PluginFileQueue (PluginList& listToUse,
                                  juce::AudioPluginFormat& formatToUse,
                                  CustomPluginScanner& customScannerToUse,
                                  juce::StringArray filesToScan)
    : list (listToUse),
      format (formatToUse),
      customScanner (customScannerToUse),
      files (std::move (filesToScan)),
      nextIndex (files.size())
{
}

PluginFileQueue::~PluginFileQueue()
{
    customScanner.scanFinished();
}

bool PluginFileQueue::scanNextFile (juce::String& nameOfPluginBeingScanned)
{
    // nextIndex starts at the file count, so with 3 files the calls take indices 2, 1 and 0, and a
    // fourth call gets -1 and false; the third call already answered false because its index was
    // 0.
    const int index = --nextIndex;

    if (index < 0)
        return false;

    const auto file = files[index];

    if (file.isNotEmpty() && ! isListingUpToDate (file))
    {
        nameOfPluginBeingScanned = format.getNameOfPluginFromIdentifier (file);
        scanAndAddFile (file);
    }

    return index > 0;
}

bool PluginFileQueue::isListingUpToDate (const juce::String& file) const
{
    const auto types = list.getTypesForFile (file);

    if (types.empty())
        return false;

    for (const auto* type : types)
        if (format.pluginNeedsRescanning (*type))
            return false;

    return true;
}

void PluginFileQueue::scanAndAddFile (const juce::String& file)
{
    if (const auto types = list.getTypesForFile (file); ! types.empty())
    {
        bool needsRescanning = false;

        // Only types of this format decide here, so a file listed only with types of another
        // format is not examined again.
        for (const auto* type : types)
            if (type->pluginFormatName == format.getName() && format.pluginNeedsRescanning (*type))
                needsRescanning = true;

        if (! needsRescanning)
            return;
    }

    if (list.isBlacklisted (file))
        return;

    juce::OwnedArray<juce::PluginDescription> found;

    // Lets go of the list lock while a child examines the file: the list may change meanwhile.
    if (! customScanner.findPluginTypesFor (format, found, file))
        list.addToBlacklist (file);

    for (auto* type : found)
        if (type != nullptr)
            list.addType (*type);
}
