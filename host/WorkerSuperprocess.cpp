#include "host/WorkerSuperprocess.h"

WorkerSuperprocess::WorkerSuperprocess (std::function<void (WorkerSuperprocess*)> onConnectionLostToUse)
    : onConnectionLost (std::move (onConnectionLostToUse))
{
}

WorkerSuperprocess::~WorkerSuperprocess()
{
    ending = true;
    killWorkerProcess();
}

void WorkerSuperprocess::launch (const juce::File& executable,
                                 const juce::String& architecture,
                                 const platform::SecretString& startupMessage)
{
    // A child that could not be started (another architecture, no process) is asked nothing.
    if (! launchWorkerProcess (executable, workerCommandLineId, pingTimeoutMs, architecture))
        return;

    juce::MemoryBlock message (startupMessage.view().data(), startupMessage.size());
    sendMessageToWorker (message);
    message.fillWith (0);
}

void WorkerSuperprocess::handleMessageFromWorker (const juce::MemoryBlock&)
{
    // The worker's reports (its port, foreground, trust queries, keyboard) are not acted on yet.
}

void WorkerSuperprocess::handleConnectionLost()
{
    connectionLost = true;

    if (! ending && onConnectionLost)
        onConnectionLost (this);
}
