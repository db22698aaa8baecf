#include "host/TrustPrompt.h"

#include "host/Settings.h"
#include "platform/Diagnostics.h"
#include "protocol/XmlSafety.h"

#include <algorithm>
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

juce::String base64Of (const std::string& key)
{
    return juce::Base64::toBase64 (key.data(), key.size());
}
} // namespace

TrustPrompt::TrustPrompt (Dependencies dependencies)
    : signingContext (dependencies.signingContext),
      settings (dependencies.settings),
      sendToWorkers (std::move (dependencies.sendToWorkers)),
      postToMessageThread (std::move (dependencies.postToMessageThread)),
      alert (std::move (dependencies.alert))
{
    jassert (sendToWorkers && alert != nullptr);
    loadTrustStore();
}

TrustPrompt::~TrustPrompt()
{
    alert.reset();
}

void TrustPrompt::loadTrustStore()
{
    const auto trustStore = XmlSafety::parseString (settings.getUserSettings()->getValue (trustStoreSettingKey));

    if (trustStore == nullptr)
        return;

    try
    {
        signingContext.loadTrustStore (*trustStore);
    }
    catch (const std::exception& error)
    {
        // The store stays empty: the user is asked again about the keys they had decided on.
        platform::logLine ("Failed to load trust store from app settings: ", error.what());
    }
}

void TrustPrompt::onWorkerTrustQuery (std::string_view key)
{
    postToMessageThread ([this, key = std::string (key)]() mutable { handleTrustQuery (std::move (key)); });
}

void TrustPrompt::handleTrustQuery (std::string key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (key.size() != std::tuple_size_v<StateIntegrity::PublicKey>)
        throw std::runtime_error (keyWrongLengthError);

    // One alert at a time; the keys that come meanwhile are taken up in order.
    if (promptOpen)
    {
        waitingKeys.push_back (std::move (key));
        return;
    }

    promptForTrust (std::move (key));
}

void TrustPrompt::promptForTrust (std::string key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    promptOpen = true;

    // A key the user has trusted or refused is never asked about again: the asking worker only
    // lacks the store, which finishTrustQuery sends.
    if (signingContext.trustStore.count (toPublicKey (key)) != 0 || keysRefusedForThisRun.count (toPublicKey (key)) != 0)
    {
        postToMessageThread ([this] { finishTrustQuery(); });
        return;
    }

    if (! alert->canBeShown())
    {
        platform::logLine ("WARNING: no display to ask whether to trust the plug-in state signed by public key ", base64Of (key),
                           "; the state is not loaded, and the next start with a display asks again");
        keysRefusedForThisRun.emplace (toPublicKey (key), 0);
        postToMessageThread ([this] { finishTrustQuery(); });
        return;
    }

    // The answer is recorded as soon as it is given. An alert that goes without one (the host
    // quits while it is open) records nothing, so the user is asked again next time.
    alert->show ({ trustAlertText, "Trust", "Do Not Trust" },
                 [this, key] (platform::ModalAlert::Answer answer)
                 { setKeyTrusted (key, answer == platform::ModalAlert::Answer::firstButton); });
}

void TrustPrompt::setKeyTrusted (const std::string& key, bool trusted)
{
    JUCE_ASSERT_MESSAGE_THREAD

    platform::logLine ("User set trust value of public key ", base64Of (key), " to ", trusted ? 1 : 0);

    addTrustEntry (signingContext.trustStore, { toPublicKey (key), static_cast<std::uint8_t> (trusted ? 1 : 0) });
    storeTrustStore();
    postToMessageThread ([this] { finishTrustQuery(); });
}

void TrustPrompt::finishTrustQuery()
{
    JUCE_ASSERT_MESSAGE_THREAD

    sendTrustStoreToWorkers();

    if (waitingKeys.empty())
    {
        promptOpen = false;
        return;
    }

    auto key = std::move (waitingKeys.front());
    waitingKeys.pop_front();
    promptForTrust (std::move (key));
}

void TrustPrompt::clearTrustStore()
{
    JUCE_ASSERT_MESSAGE_THREAD

    signingContext.trustStore.clear();
    keysRefusedForThisRun.clear();
    storeTrustStore();
    sendTrustStoreToWorkers();
}

void TrustPrompt::storeTrustStore()
{
    settings.getUserSettings()->setValue (trustStoreSettingKey, signingContext.trustStoreToXml().get());

    // Written now, not by the delayed save: a decision, or a cleared store, that a crash or a
    // kill right afterwards lost would be back at the next start. A failed write is reported.
    saveSettingsNow (settings);
}

void TrustPrompt::sendTrustStoreToWorkers()
{
    auto sentStore = signingContext.trustStore;
    sentStore.insert (keysRefusedForThisRun.begin(), keysRefusedForThisRun.end());
    sendToWorkers (*StateIntegrity::writeTrustStoreXml (sentStore));
}
