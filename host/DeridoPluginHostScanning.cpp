/*
 * Runs on the message thread when a connection asks to scan or list plug-ins. It reloads the
 * stored lists, copies them and the search paths, and installs a scanner thread in the
 * connection's slot. Progress is sent straight through the send handle. Results and errors are
 * posted back to the message thread. There, finishScan applies the result to the shared lists and
 * settings and sends the catalogue, and reportScanError sends an error reply. pluginListsMutex is
 * held while the lists are loaded and while a result is applied.
 */
#include "host/DeridoPluginHost.h"

#include "process/SettingsFileSaving.h"
#include "scanning/PluginScannerThreadSlot.h"
#include "scanning/ScanCompletion.h"

#include <nlohmann/json.hpp>

namespace
{
// Makes one XML copy per architecture, so the scanner thread gets its own data rather than the
// live list objects.
PluginListXmlByArchitecture copyListsAsXml (const PluginListsByArchitecture& lists)
{
    PluginListXmlByArchitecture copies;

    for (auto& [architecture, list] : lists)
        copies.emplace (architecture, list->createXml());

    return copies;
}
} // namespace

void DeridoPluginHost::startScanForConnection (ClientOp op,
                                               std::shared_ptr<PluginScannerThreadSlot> scannerThread,
                                               SendHandle send)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The connection closed while this task waited: nothing of the request is carried out.
    if (scannerThread->isClosed())
        return;

    auto& settings = *applicationProperties->getUserSettings();

    // scanPlugins removes the stored lists and saves before the load below; listPlugins loads what
    // is stored.
    if (op == ClientOp::scanPlugins)
    {
        settings.removeValue (pluginListsSettingKey);
        saveSettingsIfNeeded (settings);
    }

    PluginListXmlByArchitecture previousLists;

    {
        const std::lock_guard lock (pluginListsMutex);
        loadPluginListsFromSettings (pluginListsByArchitecture, settings);
        previousLists = copyListsAsXml (pluginListsByArchitecture);
    }

    // The scan works on copies: edits of the search paths while it runs do not reach it.
    juce::VST3PluginFormat vst3;
    juce::VSTPluginFormat vst;
    SearchPathsByFormat searchPaths { { vst3.getName(), getFoldersToScan (vst3) },
                                      { vst.getName(), getFoldersToScan (vst) } };

    // Progress is sent straight through the send handle; the other two callbacks post to the
    // message thread instead.
    auto onProgress = [send] (std::string_view name)
    {
        send->send (encodeJson ({ { "progress", std::string (name) } }), net::OpCode::text);
    };

    // Each callback holds its own copy of the shared send handle, which keeps it alive until the
    // posted task has run.
    auto onFinished = [this, send] (PluginListXmlByArchitecture result)
    {
        postToMessageThread ([this, send, result = std::move (result)]() mutable { finishScan (std::move (result), send); });
    };

    auto onError = [this, send] (std::string_view error)
    {
        postToMessageThread ([this, send, text = std::string (error)] { reportScanError (text, send); });
    };

    ScannerChildOptions childOptions;
    childOptions.childLimit = scannerChildLimit;

    // The slot takes ownership of the scanner thread.
    scannerThread->install (std::make_unique<PluginScannerThread> (std::move (previousLists),
                                                                   std::move (searchPaths),
                                                                   architectures,
                                                                   std::move (onProgress),
                                                                   std::move (onFinished),
                                                                   std::move (onError),
                                                                   std::move (childOptions)));
}

void DeridoPluginHost::finishScan (PluginListXmlByArchitecture result, const SendHandle& send)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto catalogue = applyScanResult (pluginListsByArchitecture, pluginListsMutex,
                                            *applicationProperties->getUserSettings(), result);
    // The catalogue comes from applyScanResult, which updates the shared lists under the mutex and
    // the settings first.
    send->send (catalogue, net::OpCode::text);
}

void DeridoPluginHost::reportScanError (const std::string& text, const SendHandle& send)
{
    JUCE_ASSERT_MESSAGE_THREAD
    send->send (encodeErrorMessage (text), net::OpCode::text);
}
