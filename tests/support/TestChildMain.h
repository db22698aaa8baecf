#pragma once

#include "process/FastExit.h"

#include <juce_events/juce_events.h>

/** The main() of a test child that speaks the children's pipe protocol, as the scanner and
    worker children do: it ends as they do on a crash, joins its command line as they receive it,
    connects to the coordinator named there under the id, and serves until its pipe ends.
    Returns 3 when the command line names no coordinator of that id. */
template <typename ChildWorker>
int runTestChild (int argc, char* argv[], const char* commandLineId)
{
    installCrashExitHandlers();
    juce::MessageManager::getInstance();

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (argv[i]);

    ChildWorker worker;

    if (! worker.initialiseFromCommandLine (arguments.joinIntoString (" "), commandLineId, 0))
        return 3;

    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}
