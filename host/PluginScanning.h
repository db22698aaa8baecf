#pragma once

#include "host/GuardedPost.h"
#include "host/MessageThreadTasks.h"
#include "host/PluginResolution.h"
#include "scanning/PluginLists.h"
#include "scanning/ScannerChildLimit.h"
#include "protocol/ControlMessages.h"
#include "protocol/SafeWebsocketDeferredSend.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class PluginScannerThreadSlot;

/** The host's plug-in catalogue and the scans that fill it: "scanPlugins" and "listPlugins"
    start a page's scan here, a finished scan replaces the lists and their setting and sends the
    page the catalogue, and "resolvePlugin" looks a plug-in up in the lists.

    The lists are replaced on the message thread and read on the control server's thread, each
    under the lists' mutex.
*/
class PluginScanning
{
public:
    using SendHandle = std::shared_ptr<SafeWebsocketDeferredSend::impl>;

    struct Dependencies
    {
        /** Where the lists are stored; outlives this object. */
        juce::ApplicationProperties& settings;

        /** Message thread: the folders a scan of this format searches. */
        std::function<juce::FileSearchPath (juce::AudioPluginFormat&)> foldersToScan;

        /** Any thread: runs a task on the message thread after those posted before it. */
        MessageThreadTasks::Post postToMessageThread;
    };

    /** Reads the stored lists. */
    explicit PluginScanning (Dependencies dependencies);

    PluginScanning (const PluginScanning&) = delete;
    PluginScanning& operator= (const PluginScanning&) = delete;

    /** Message thread, the task that "scanPlugins" and "listPlugins" post: starts the
        connection's new scan (stopping its previous one), unless the connection has closed. */
    void startScanForConnection (ClientOp op, std::shared_ptr<PluginScannerThreadSlot> scannerThread, SendHandle send);

    /** Control server's thread: the plug-in of the lists that a page names, or nothing. */
    std::optional<ResolvePluginReply> resolve (const std::string& identifier, const std::string& name, const std::string& manufacturer);

    /** Architecture names that children can be started under; fixed at construction. */
    const std::list<std::string>& getArchitectures() const { return architectures; }

private:
    void finishScan (PluginListXmlByArchitecture result, const SendHandle& send);
    void reportScanError (const std::string& text, const SendHandle& send);

    juce::ApplicationProperties& settings;
    const std::function<juce::FileSearchPath (juce::AudioPluginFormat&)> foldersToScan;
    /** A scan's end reaches this object through it only while the object lives. */
    const GuardedPost postToMessageThread;

    /** The plug-in catalogue, replaced on the message thread while listsMutex is held. */
    PluginListsByArchitecture lists;

    /** Held while the lists are replaced (message thread) and while "resolvePlugin" walks them
        (control server thread). */
    std::mutex listsMutex;

    const std::list<std::string> architectures;

    /** The places for scanner children, shared by every page's scan: however many pages scan,
        no more children load plug-ins at once than the machine can serve within a file's time
        limit. Each scan holds a shared reference, so the limit outlives its scans. */
    const std::shared_ptr<ScannerChildLimit> scannerChildLimit = std::make_shared<ScannerChildLimit>();
};
