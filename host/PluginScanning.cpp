#include "host/PluginScanning.h"

#include "process/ChildProcessArguments.h"
#include "process/SettingsFileSaving.h"
#include "scanning/PluginScannerThreadSlot.h"
#include "scanning/ScanCompletion.h"

#include <nlohmann/json.hpp>

namespace
{
PluginListXmlByArchitecture copyListsAsXml (const PluginListsByArchitecture& lists)
{
    PluginListXmlByArchitecture copies;

    for (auto& [architecture, list] : lists)
        copies.emplace (architecture, list->createXml());

    return copies;
}
} // namespace

PluginScanning::PluginScanning (Dependencies dependencies)
    : settings (dependencies.settings),
      foldersToScan (std::move (dependencies.foldersToScan)),
      postToMessageThread (std::move (dependencies.postToMessageThread)),
      // Linux has no second architecture that children could run under.
      architectures { nativeArchitecture }
{
    jassert (foldersToScan);

    const std::lock_guard lock (listsMutex);
    loadPluginListsFromSettings (lists, *settings.getUserSettings());
}

void PluginScanning::startScanForConnection (ClientOp op,
                                             std::shared_ptr<PluginScannerThreadSlot> scannerThread,
                                             SendHandle send)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The connection closed while this task waited: nothing of the request is carried out.
    if (scannerThread->isClosed())
        return;

    auto& userSettings = *settings.getUserSettings();

    if (op == ClientOp::scanPlugins)
    {
        userSettings.removeValue (pluginListsSettingKey);
        saveSettingsIfNeeded (userSettings);
    }

    PluginListXmlByArchitecture previousLists;

    {
        const std::lock_guard lock (listsMutex);

        // The lists in memory are what the setting holds: read from it at start-up, and since
        // then replaced together with it at the end of every scan. Reading them again would
        // only cost time, which grows with the catalogue.
        if (op == ClientOp::scanPlugins)
            lists.clear();

        previousLists = copyListsAsXml (lists);
    }

    // The scan works on copies: edits of the search paths while it runs do not reach it.
    juce::VST3PluginFormat vst3;
    juce::VSTPluginFormat vst;
    SearchPathsByFormat searchPaths { { vst3.getName(), foldersToScan (vst3) },
                                      { vst.getName(), foldersToScan (vst) } };

    auto onProgress = [send] (std::string_view name)
    {
        send->send (encodeJson ({ { "progress", std::string (name) } }), net::OpCode::text);
    };

    // The scan's thread touches nothing of this object: the tasks it posts reach it only while
    // it lives.
    auto onFinished = [this, post = postToMessageThread.poster(), send] (PluginListXmlByArchitecture result)
    {
        post ([this, send, result = std::move (result)]() mutable { finishScan (std::move (result), send); });
    };

    auto onError = [this, post = postToMessageThread.poster(), send] (std::string_view error)
    {
        post ([this, send, text = std::string (error)] { reportScanError (text, send); });
    };

    ScannerChildOptions childOptions;
    childOptions.childLimit = scannerChildLimit;

    scannerThread->install (std::make_unique<PluginScannerThread> (std::move (previousLists),
                                                                   std::move (searchPaths),
                                                                   architectures,
                                                                   PluginScannerThread::Callbacks {
                                                                       .onProgress = std::move (onProgress),
                                                                       .onFinished = std::move (onFinished),
                                                                       .onError = std::move (onError) },
                                                                   std::move (childOptions)));
}

std::optional<ResolvePluginReply> PluginScanning::resolve (const std::string& identifier,
                                                           const std::string& name,
                                                           const std::string& manufacturer)
{
    const std::lock_guard lock (listsMutex);
    return resolvePlugin (lists, identifier, name, manufacturer);
}

void PluginScanning::finishScan (PluginListXmlByArchitecture result, const SendHandle& send)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto catalogue = applyScanResult (lists, listsMutex, *settings.getUserSettings(), result);
    send->send (catalogue, net::OpCode::text);
}

void PluginScanning::reportScanError (const std::string& text, const SendHandle& send)
{
    JUCE_ASSERT_MESSAGE_THREAD
    send->send (encodeErrorMessage (text), net::OpCode::text);
}
