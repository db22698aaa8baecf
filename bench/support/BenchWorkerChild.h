#pragma once

#include "process/ChildProcessCoordinator.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

/** A worker child started by a benchmark, and the port it reports once it listens. */
class BenchWorkerChild final
{
public:
    BenchWorkerChild() : child ({ [this] (const juce::MemoryBlock& message) { handleMessageFromWorker (message); }, {} }) {}

    // Ends the child before this object's members go, so no callback can reach them.
    ~BenchWorkerChild() { child.killWorkerProcess(); }

    bool launchWorkerProcess (const juce::File& executable, const juce::String& commandLineUniqueID, int timeoutMs, const juce::String& architecture)
    {
        return child.launchWorkerProcess (executable, commandLineUniqueID, timeoutMs, architecture);
    }

    std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const { return child.getChildExitWatch(); }

    std::optional<int> waitForPort()
    {
        std::unique_lock lock (mutex);
        arrived.wait_for (lock, std::chrono::seconds (20), [this] { return port.has_value(); });
        return port;
    }

    bool send (const juce::XmlElement& message)
    {
        const auto text = message.toString();
        return child.sendMessageToWorker ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    }

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message)
    {
        if (auto element = juce::parseXML (message.toString()); element != nullptr && element->getTagName() == "WorkerSubprocessStarted")
        {
            const std::lock_guard lock (mutex);
            port = element->getIntAttribute ("port");
            arrived.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<int> port;
    ChildProcessCoordinator child;
};
