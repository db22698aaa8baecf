#include "scanning/PluginScannerSubprocess.h"

#include <unistd.h>

void PluginScannerSubprocess::handleMessageFromCoordinator (const juce::MemoryBlock&)
{
}

void PluginScannerSubprocess::handleConnectionLost()
{
    // Nothing of a scanner outlives its host; leave without running any plug-in's destructors.
    _exit (0);
}
