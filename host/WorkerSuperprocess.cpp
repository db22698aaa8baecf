#include "host/WorkerSuperprocess.h"

#include "worker/WorkerPipeMessages.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace
{
/** The port of a "WorkerSubprocessStarted" report: the leading decimal digits, as atoi reads
    them; 0 (ignored) for anything that is not a port. */
int readPort (const juce::String& text)
{
    errno = 0;
    const auto value = std::strtol (text.toRawUTF8(), nullptr, 10);

    if (errno != 0 || value <= 0 || value > std::numeric_limits<juce::uint16>::max())
        return 0;

    return static_cast<int> (value);
}

juce::MemoryBlock makeValueMessage (const char* tag, bool value)
{
    juce::XmlElement message (tag);
    message.setAttribute ("value", value ? 1 : 0);
    return WorkerPipeMessages::toPipeMessage (message);
}
} // namespace

WorkerSuperprocess::WorkerSuperprocess (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse))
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
    // A child that could not be started (another architecture, no process, no pipe) is asked
    // nothing.
    bool started = launchWorkerProcess (executable, workerCommandLineId, pingTimeoutMs, architecture);

    if (started)
    {
        juce::MemoryBlock message (startupMessage.view().data(), startupMessage.size());
        started = sendMessageToWorker (message);
        message.fillWith (0);
    }

    if (! started)
    {
        // Without its start-up message a worker would wait on its pipe for good, unseen.
        killWorkerProcess();
        connectionLost = true;
        reportStartFailed();
    }
}

void WorkerSuperprocess::sendShouldStayOnTop (bool shouldStayOnTop)
{
    sendToWorker (makeValueMessage (WorkerPipeMessages::shouldStayOnTopTag, shouldStayOnTop));
}

void WorkerSuperprocess::sendKeyboardEnabled (bool enabled)
{
    sendToWorker (makeValueMessage (WorkerPipeMessages::keyboardEnabledTag, enabled));
}

void WorkerSuperprocess::sendTrustResolution (const juce::XmlElement* trustStoreXml)
{
    juce::XmlElement message (WorkerPipeMessages::trustResolutionTag);

    if (trustStoreXml != nullptr)
        message.addChildElement (new juce::XmlElement (*trustStoreXml));

    sendToWorker (WorkerPipeMessages::toPipeMessage (message));
}

void WorkerSuperprocess::sendToWorker (const juce::MemoryBlock& message)
{
    sendMessageToWorker (message);
}

void WorkerSuperprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const auto root = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (message.getData()),
                                                              static_cast<int> (message.getSize())));

    if (root == nullptr)
        return;

    // Tags are compared exactly: the framework's hasTagName would ignore letter case.
    const auto& tag = root->getTagName();

    if (tag == WorkerPipeMessages::startedTag)
    {
        if (root->hasAttribute ("port"))
            if (const auto port = readPort (root->getStringAttribute ("port")); port != 0)
                reportStarted (port);
    }
    else if (tag == WorkerPipeMessages::foregroundChangedTag)
    {
        foreground = root->getBoolAttribute ("foreground", false);

        if (callbacks.onForegroundChanged)
            callbacks.onForegroundChanged();
    }
    else if (tag == WorkerPipeMessages::trustQueryTag)
    {
        // A key of the wrong length is refused by the trust prompt, with its own message.
        juce::MemoryOutputStream key;
        juce::Base64::convertFromBase64 (key, root->getStringAttribute ("publicKey"));

        if (callbacks.onTrustQuery)
            callbacks.onTrustQuery (std::string_view (static_cast<const char*> (key.getData()), key.getDataSize()));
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
