#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in files of one format under the folders, searched recursively as the format
    itself searches (a plug-in, a VST3 bundle for instance, is not looked into), except that
    each real folder is visited once however many links lead to it. A link back to a folder
    above it (sub/loop -> ..) or a folder listed twice under two names therefore yields every
    plug-in once: under a path without links where there is one, else under the first folder
    of the search path and the fewest links that reach it. */
juce::StringArray findPluginFiles (juce::AudioPluginFormat& format, const juce::FileSearchPath& folders);
