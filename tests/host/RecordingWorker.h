#pragma once

#include "host/WorkerSuperprocess.h"
#include "protocol/WorkerPipeMessages.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

/** What a set of fake workers received, in order, one line per message, as a worker reads it:
    "<name> ShouldStayOnTop 1", "<name> KeyboardEnabled 0", "<name> TrustResolution <store>". */
class WorkerMessageLog
{
public:
    void add (const std::string& line)
    {
        const std::lock_guard lock (mutex);
        lines.push_back (line);
    }

    /** The lines so far; the log starts afresh. */
    std::vector<std::string> take()
    {
        const std::lock_guard lock (mutex);
        return std::exchange (lines, {});
    }

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

/** A worker handle without a child: what the host sends it is written to the log, and the test
    plays the worker's reports by handing it the bytes a worker sends. */
class RecordingWorker final : public WorkerSuperprocess
{
public:
    RecordingWorker (std::string workerName, WorkerMessageLog& messageLog, Callbacks callbacks = {})
        : WorkerSuperprocess (std::move (callbacks)), name (std::move (workerName)), log (messageLog)
    {
    }

    /** Plays the worker's foreground report. */
    void reportForeground (bool isInFront) { handleMessageFromWorker (WorkerPipeMessages::makeForegroundChangedMessage (isInFront)); }

private:
    void sendToWorker (const juce::MemoryBlock& message) override
    {
        const auto element = WorkerPipeMessages::parseHostMessage (message);
        std::string line = name + " " + element->getTagName().toStdString();

        if (element->getTagName() == WorkerPipeMessages::trustResolutionTag)
        {
            const auto* store = element->getFirstChildElement();
            line += " " + (store != nullptr ? store->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString() : std::string ("none"));
        }
        else
        {
            line += WorkerPipeMessages::readValueAttribute (*element) ? " 1" : " 0";
        }

        log.add (line);
    }

    const std::string name;
    WorkerMessageLog& log;
};

/** The page's side of a send handle: what the host sent it. Any thread. */
class RecordingSend final : public SafeWebsocketDeferredSend::impl
{
public:
    void send (std::string_view message, net::OpCode) override
    {
        const std::lock_guard lock (mutex);
        sent.emplace_back (message);
    }

    std::vector<std::string> messages()
    {
        const std::lock_guard lock (mutex);
        return sent;
    }

private:
    std::mutex mutex;
    std::vector<std::string> sent;
};
