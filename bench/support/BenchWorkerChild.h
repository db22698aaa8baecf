#pragma once

#include "process/ChildProcessCoordinator.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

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

    /** Launches a native worker, sends it its start-up message and returns the port it reports;
        throws when it does not start or reports none. */
    int start (int blockSize, const std::string& bearerToken, const std::string& keySeed)
    {
        if (! launchWorkerProcess (juce::File (DERIDO_EXECUTABLE), "quorvelbridgeworker", 8000, "native"))
            throw std::runtime_error ("the worker could not be started");

        juce::XmlElement startup ("WorkerSubprocess");
        startup.setAttribute ("bufferSize", blockSize);
        startup.setAttribute ("sampleRate", 48000);
        startup.setAttribute ("bearerToken", juce::String (bearerToken));
        startup.setAttribute ("deridoKeySeed", juce::Base64::toBase64 (keySeed.data(), keySeed.size()));
        startup.setAttribute ("architecture", "native");
        send (startup);

        const auto reported = waitForPort();

        if (! reported.has_value())
            throw std::runtime_error ("the worker reported no port");

        return *reported;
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
