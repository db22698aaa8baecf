#include "host/DeridoPluginHost.h"

#include "platform/JuceModalAlert.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace
{
constexpr const char* trustStoreSettingKey = "trustStore";
constexpr const char* keyWrongLengthError = "Key has wrong length";

constexpr const char* trustAlertText =
    "Quorvel is attempting to load VST settings from an unrecognized source.\n\n"
    "Loading untrusted VST settings may lead to compromise of your device. Be sure you trust the author of the project before continuing.";

StateIntegrity::PublicKey toPublicKey (const std::string& key)
{
    StateIntegrity::PublicKey publicKey {};
    jassert (key.size() == publicKey.size());
    std::copy_n (key.begin(), publicKey.size(), publicKey.begin());
    return publicKey;
}
} // namespace

void DeridoPluginHost::onWorkerTrustQuery (const std::string_view& key)
{
    postToMessageThread ([this, key = std::string (key)]() mutable { handleTrustQuery (std::move (key)); });
}

void DeridoPluginHost::handleTrustQuery (std::string key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (key.size() != std::tuple_size_v<StateIntegrity::PublicKey>)
        throw std::runtime_error (keyWrongLengthError);

    // One alert at a time; the keys that come meanwhile are taken up in order.
    if (trustPromptOpen)
    {
        pendingTrustQueries.push_back (std::move (key));
        return;
    }

    promptForTrust (std::move (key));
}

void DeridoPluginHost::promptForTrust (std::string key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    trustPromptOpen = true;

    // A key the user has trusted or refused is never asked about again: the asking worker only
    // lacks the store, which finishTrustQuery sends.
    if (signingContext == nullptr || signingContext->trustStore.count (toPublicKey (key)) != 0
        || keysRefusedForThisRun.count (toPublicKey (key)) != 0)
    {
        postToMessageThread ([this] { finishTrustQuery(); });
        return;
    }

    if (trustAlert == nullptr)
        trustAlert = std::make_unique<platform::JuceModalAlert>();

    if (! trustAlert->canBeShown())
    {
        std::cerr << "WARNING: no display to ask whether to trust the plug-in state signed by public key "
                  << juce::Base64::toBase64 (key.data(), key.size())
                  << "; the state is not loaded, and the next start with a display asks again" << std::endl;
        keysRefusedForThisRun.emplace (toPublicKey (key), 0);
        postToMessageThread ([this] { finishTrustQuery(); });
        return;
    }

    // The answer is recorded as soon as it is given. An alert that goes without one (the host
    // quits while it is open) records nothing, so the user is asked again next time.
    trustAlert->show ({ trustAlertText, "Trust", "Do Not Trust" },
                      [this, key] (platform::ModalAlert::Answer answer)
                      { setKeyTrusted (key, answer == platform::ModalAlert::Answer::firstButton); });
}

void DeridoPluginHost::setKeyTrusted (std::string key, bool trusted)
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::cerr << "User set trust value of public key " << juce::Base64::toBase64 (key.data(), key.size())
              << " to " << (trusted ? 1 : 0) << std::endl;

    addTrustEntry (signingContext->trustStore, { toPublicKey (key), static_cast<std::uint8_t> (trusted ? 1 : 0) });
    storeTrustStore();
    postToMessageThread ([this] { finishTrustQuery(); });
}

void DeridoPluginHost::finishTrustQuery()
{
    JUCE_ASSERT_MESSAGE_THREAD

    sendTrustStoreToWorkers();

    if (pendingTrustQueries.empty())
    {
        trustPromptOpen = false;
        return;
    }

    auto key = std::move (pendingTrustQueries.front());
    pendingTrustQueries.pop_front();
    promptForTrust (std::move (key));
}

void DeridoPluginHost::clearTrustStore()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (signingContext == nullptr)
        return;

    signingContext->trustStore.clear();
    keysRefusedForThisRun.clear();
    storeTrustStore();
    sendTrustStoreToWorkers();
}

void DeridoPluginHost::storeTrustStore()
{
    applicationProperties->getUserSettings()->setValue (trustStoreSettingKey, signingContext->trustStoreToXml().get());

    // Written now, not by the delayed save: a decision, or a cleared store, that a crash or a
    // kill right afterwards lost would be back at the next start. A failed write is reported.
    saveSettingsNow (*applicationProperties);
}

void DeridoPluginHost::sendTrustStoreToWorkers()
{
    if (signingContext == nullptr)
        return;

    auto sentStore = signingContext->trustStore;
    sentStore.insert (keysRefusedForThisRun.begin(), keysRefusedForThisRun.end());
    const auto trustStoreXml = StateIntegrity::writeTrustStoreXml (sentStore);

    for (auto& entry : workers)
        entry->sendTrustResolution (trustStoreXml.get());
}
