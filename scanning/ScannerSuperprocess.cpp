#include "scanning/ScannerSuperprocess.h"

#include "scanning/ScanMessages.h"

#include <iostream>

namespace
{
constexpr auto waitSlice = std::chrono::milliseconds (50);

// The child's own ping time-out; 0 means the framework's 8000 ms.
constexpr int childTimeoutMs = 0;
} // namespace

ScannerSuperprocess::~ScannerSuperprocess()
{
    killWorkerProcess();
}

void ScannerSuperprocess::launch (const juce::File& executable, const juce::String& architecture)
{
    launchWorkerProcess (executable, scannerCommandLineId, childTimeoutMs, architecture);
}

bool ScannerSuperprocess::hasLostConnection()
{
    const std::lock_guard lock (mutex);
    return connectionLost;
}

ScannerSuperprocess::Exchange ScannerSuperprocess::exchange (const juce::MemoryBlock& request,
                                                             std::chrono::nanoseconds timeLimit,
                                                             const std::function<bool()>& shouldStop)
{
    {
        const std::lock_guard lock (mutex);

        if (connectionLost)
            return { Outcome::notSent, nullptr };

        reply.reset();
        replyReceived = false;
        replyRefused = false;
    }

    if (! sendMessageToWorker (request))
        return { Outcome::notSent, nullptr };

    const auto sentAt = std::chrono::steady_clock::now();

    for (;;)
    {
        if (shouldStop())
            return { Outcome::stopped, nullptr };

        bool answered = false, lost = false, refused = false;
        std::unique_ptr<juce::XmlElement> taken;

        {
            std::unique_lock lock (mutex);
            condition.wait_for (lock, waitSlice, [this] { return replyReceived || connectionLost; });

            answered = replyReceived;
            lost = connectionLost;
            refused = replyRefused;
            taken = std::move (reply);
            replyReceived = false;
        }

        if (std::chrono::steady_clock::now() - sentAt > timeLimit)
            return { Outcome::failed, nullptr };

        if (refused)
            return { Outcome::failed, nullptr };

        // A child that answered and then went (or crashed on its way out) still answered.
        if (answered)
            return { Outcome::answered, std::move (taken) };

        if (lost)
            return { Outcome::lost, nullptr };
    }
}

void ScannerSuperprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const std::lock_guard lock (mutex);

    if (message.getSize() > maxScanReplyBytes)
    {
        std::cerr << "WARNING: A scanner child sent a reply of " << message.getSize() << " bytes; it is refused" << std::endl;
        replyRefused = true;
        reply.reset();
    }
    else
    {
        reply = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (message.getData()), (int) message.getSize()));
    }

    replyReceived = true;
    condition.notify_one();
}

void ScannerSuperprocess::handleConnectionLost()
{
    const std::lock_guard lock (mutex);
    connectionLost = true;
    condition.notify_one();
}
