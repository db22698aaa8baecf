#pragma once

#include <juce_core/juce_core.h>

/** The architecture name under which a child runs as the host does. */
inline constexpr const char* nativeArchitecture = "native";

/** A fresh pipe name: "p" and the lower-case hexadecimal form of a random 64-bit number.
    Each call uses its own random generator, so threads that launch at once share no state. */
juce::String makePipeName();

/** The argument vector of a child process of this program, in the order the system gets it:
    for an architecture other than exactly "native" first "/usr/bin/arch", "-arch" and the
    architecture, then the executable's full path, then "--", the command-line id, ":" and the
    pipe name as one argument (the form juce::ChildProcessWorker::initialiseFromCommandLine
    accepts). An empty architecture stays in the vector as an empty argument; starting the
    process drops empty arguments. */
juce::StringArray makeChildProcessArguments (const juce::File& executable,
                                             const juce::String& commandLineUniqueID,
                                             const juce::String& pipeName,
                                             const juce::String& architecture);
