/*
 * Makes the random pipe name and the argument vector that start a child of this program; neither
 * function keeps state between calls.
 */
#include "process/ChildProcessArguments.h"

juce::String makePipeName()
{
    return "p" + juce::String::toHexString (juce::Random().nextInt64());
}

juce::StringArray makeChildProcessArguments (const juce::File& executable,
                                             const juce::String& commandLineUniqueID,
                                             const juce::String& pipeName,
                                             const juce::String& architecture)
{
    juce::StringArray arguments;

    if (architecture != nativeArchitecture)
        arguments.addArray ({ "/usr/bin/arch", "-arch", architecture });

    arguments.add (executable.getFullPathName());
    // With the id "worker" and the pipe name "p1a2b", this argument reads "--worker:p1a2b".
    arguments.add ("--" + commandLineUniqueID + ":" + pipeName);
    return arguments;
}
