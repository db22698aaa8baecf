#include "scanning/DefaultPluginFolders.h"

#include <cstdlib>

juce::FileSearchPath getDefaultPluginFolders (juce::AudioPluginFormat& format)
{
    const auto folders = format.getDefaultLocationsToSearch();

    // A VST_PATH that is set, even to nothing, says exactly where to look. The folders are
    // added as text, so that "~" stays in the scan's search-path line as in the format's own.
    if (format.getName() != "VST" || std::getenv ("VST_PATH") != nullptr)
        return folders;

    const juce::String linuxVstFolders ("/usr/lib/lxvst;/usr/local/lib/lxvst;~/.lxvst");
    return juce::FileSearchPath (folders.getNumPaths() > 0 ? folders.toString() + ";" + linuxVstFolders : linuxVstFolders);
}
