#pragma once

#include "scanning/CustomPluginScanner.h"
#include "scanning/PluginList.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The files of one format pass, which the pass's scan jobs take one at a time, the last first,
    each step as JUCE's PluginDirectoryScanner::scanNextFile takes a file for its KnownPluginList
    (without rescanning what is listed): a file whose listing is up to date is passed over; any
    other is named, and examined by the custom scanner unless its listed types of this format
    are all up to date or it is blacklisted; a file whose examination failed is blacklisted, and
    the types found are added to the list. The list's maps answer every question about a file,
    so a step takes the same time however long the list is.

    The jobs hold the custom scanner's list lock around each step; the custom scanner lets go of
    it while a child examines the file. Destroying the queue tells the custom scanner that the
    pass's scan has finished, as the end of a directory scanner tells its list. */
class PluginFileQueue
{
public:
    PluginFileQueue (PluginList& list, juce::AudioPluginFormat& format, CustomPluginScanner& customScanner, juce::StringArray files);
    ~PluginFileQueue();

    /** Takes the next file. nameOfPluginBeingScanned is set to the format's name for it when
        its listing was not up to date. False once the file taken was the last one (or none
        was left), as the directory scanner answers. */
    bool scanNextFile (juce::String& nameOfPluginBeingScanned);

private:
    bool isListingUpToDate (const juce::String& file) const;
    void scanAndAddFile (const juce::String& file);

    PluginList& list;
    juce::AudioPluginFormat& format;
    CustomPluginScanner& customScanner;
    const juce::StringArray files;
    int nextIndex;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginFileQueue)
};
