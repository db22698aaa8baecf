#include "worker/WorkerSubprocess.h"

void WorkerSubprocess::handleMessageFromCoordinator (const juce::MemoryBlock&)
{
}

void WorkerSubprocess::handleConnectionLost()
{
    // Called on the pipe thread; the quit itself must happen on the message thread.
    juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
}
