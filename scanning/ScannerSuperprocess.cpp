#include "scanning/ScannerSuperprocess.h"

#include "platform/Diagnostics.h"
#include "scanning/ScanMessages.h"
#include "protocol/XmlSafety.h"

#include <csignal>

namespace
{
constexpr auto waitSlice = std::chrono::milliseconds (50);

// The child's own ping time-out; 0 means the framework's 8000 ms.
constexpr int childTimeoutMs = 0;

// An idle child ends within milliseconds of the kill message; one that has not after this
// long is killed.
constexpr int idleChildEndMs = 1000;

// A killed child is normally gone at once; one stuck in the kernel is not waited for longer.
constexpr int killedChildEndMs = 2000;
} // namespace

ScannerSuperprocess::ScannerSuperprocess()
    : child ({ [this] (const juce::MemoryBlock& message) { handleMessageFromWorker (message); },
               [this] { handleConnectionLost(); } })
{
}

ScannerSuperprocess::~ScannerSuperprocess()
{
    const auto watch = child.getChildExitWatch();
    child.killWorkerProcess();

    if (watch == nullptr)
        return;

    // A child held by a plug-in never reads the kill message (it is handled on the thread the
    // plug-in holds), nor would it notice its host going: it is killed rather than left behind.
    if (requestOpen || ! watch->waitForEnd (idleChildEndMs).has_value())
        watch->sendSignal (SIGKILL);

    watch->waitForEnd (killedChildEndMs);
}

ScannerSuperprocess::LaunchResult ScannerSuperprocess::launch (const juce::File& executable, const juce::String& architecture)
{
    return child.launch (executable, scannerCommandLineId, childTimeoutMs, architecture);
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

    requestOpen = true;

    if (! child.sendMessageToWorker (request))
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
        {
            requestOpen = false;
            return { Outcome::answered, std::move (taken) };
        }

        if (lost)
            return { Outcome::lost, nullptr };
    }
}

void ScannerSuperprocess::handleMessageFromWorker (const juce::MemoryBlock& message)
{
    const std::lock_guard lock (mutex);

    if (message.getSize() > maxScanReplyBytes)
    {
        platform::logLine ("WARNING: A scanner child sent a reply of ", message.getSize(), " bytes; it is refused");
        replyRefused = true;
        reply.reset();
    }
    else
    {
        // Checked before the framework's reader sees it: that reader trusts its input.
        reply = XmlSafety::parse (std::string_view (static_cast<const char*> (message.getData()), message.getSize()));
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
