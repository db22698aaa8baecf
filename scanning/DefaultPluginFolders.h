#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The folders a format searches when the user keeps its default folders switched on.

    VST: the folders named by VST_PATH (colon-separated) when it is set, as the format reads
    them; otherwise the format's own defaults followed by the folders where Debian's packages
    install Linux VST2 plug-ins (/usr/lib/lxvst, /usr/local/lib/lxvst, ~/.lxvst).
    Any other format: its own defaults. */
juce::FileSearchPath getDefaultPluginFolders (juce::AudioPluginFormat& format);
