#include "host/WorkerSuperprocess.h"

#include "protocol/WorkerPipeMessages.h"

WorkerSuperprocess::WorkerSuperprocess (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse)),
      child ({ [this] (const juce::MemoryBlock& message) { handleMessageFromWorker (message); },
               [this] { handleConnectionLost(); } })
{
}

WorkerSuperprocess::~WorkerSuperprocess()
{
    ending = true;
    child.killWorkerProcess();
}

void WorkerSuperprocess::launch (const juce::File& executable,
                                 const juce::String& architecture,
                                 const platform::SecretString& startupMessage)
{
    // A child that could not be started (another architecture, no process, no pipe) is asked
    // nothing.
    bool started = child.launchWorkerProcess (executable, WorkerPipeMessages::workerCommandLineId, WorkerPipeMessages::pingTimeoutMs, architecture);

    if (started)
    {
        juce::MemoryBlock message (startupMessage.view().data(), startupMessage.size());
        started = child.sendMessageToWorker (message);
        message.fillWith (0);
    }

    if (! started)
    {
        // Without its start-up message a worker would wait on its pipe for good, unseen.
        child.killWorkerProcess();
        connectionLost = true;
        reportStartFailed();
    }
}

void WorkerSuperprocess::sendShouldStayOnTop (bool shouldStayOnTop)
{
    sendToWorker (WorkerPipeMessages::makeShouldStayOnTopMessage (shouldStayOnTop));
}

void WorkerSuperprocess::sendKeyboardEnabled (bool enabled)
{
    sendToWorker (WorkerPipeMessages::makeKeyboardEnabledMessage (enabled));
}

void WorkerSuperprocess::sendTrustResolution (const juce::XmlElement* trustStoreXml)
{
    sendToWorker (WorkerPipeMessages::makeTrustResolutionMessage (trustStoreXml));
}

void WorkerSuperprocess::sendToWorker (const juce::MemoryBlock& message)
{
    child.sendMessageToWorker (message);
}

void WorkerSuperprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const auto root = WorkerPipeMessages::parseWorkerMessage (message);

    if (root == nullptr)
        return;

    // Tags are compared exactly: the framework's hasTagName would ignore letter case.
    const auto& tag = root->getTagName();

    if (tag == WorkerPipeMessages::startedTag)
    {
        if (const auto port = WorkerPipeMessages::readStartedPort (*root); port != 0)
            reportStarted (port);
    }
    else if (tag == WorkerPipeMessages::foregroundChangedTag)
    {
        foreground = WorkerPipeMessages::readForeground (*root);

        if (callbacks.onForegroundChanged)
            callbacks.onForegroundChanged();
    }
    else if (tag == WorkerPipeMessages::trustQueryTag)
    {
        // A key of the wrong length is refused by the trust prompt, with its own message.
        const auto key = WorkerPipeMessages::readTrustQueryKey (*root);

        if (callbacks.onTrustQuery)
            callbacks.onTrustQuery (std::string_view (static_cast<const char*> (key.getData()), key.getSize()));
    }
    else if (tag == WorkerPipeMessages::keyboardEnabledRequestTag)
    {
        if (callbacks.onKeyboardEnabled)
            callbacks.onKeyboardEnabled (WorkerPipeMessages::readValueAttribute (*root));
    }
}

void WorkerSuperprocess::handleConnectionLost()
{
    connectionLost = true;

    if (ending)
        return;

    reportStartFailed();

    if (callbacks.onConnectionLost)
        callbacks.onConnectionLost (this);
}

void WorkerSuperprocess::reportStarted (int port)
{
    // The first of the port report and the end of the worker wins; the other finds the flag set
    // and touches neither callback.
    if (startReported.exchange (true))
        return;

    auto onStarted = std::move (callbacks.onStarted);
    callbacks.onStarted = nullptr;
    callbacks.onStartFailed = nullptr;

    if (onStarted)
        onStarted (port);
}

void WorkerSuperprocess::reportStartFailed()
{
    if (startReported.exchange (true))
        return;

    auto onStartFailed = std::move (callbacks.onStartFailed);
    callbacks.onStartFailed = nullptr;
    callbacks.onStarted = nullptr;

    if (onStartFailed)
        onStartFailed();
}
