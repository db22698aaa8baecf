#pragma once

#include "host/GuardedPost.h"
#include "host/MessageThreadTasks.h"
#include "integrity/SigningContext.h"
#include "platform/ModalAlert.h"

#include <juce_data_structures/juce_data_structures.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

/** Asks the user, one alert at a time, whether to trust the key that signed a plug-in state a
    worker wants to load, records the answer in the trust store and the settings at once, and
    sends every worker the whole store after each decision. Keys that arrive while an alert is
    open wait in order. Message thread, but for onWorkerTrustQuery.
*/
class TrustPrompt
{
public:
    struct Dependencies
    {
        /** The host's key pair and trust store; outlives this object. */
        StateIntegrity::SigningContext& signingContext;

        /** Where the trust store is stored ("trustStore"); outlives this object. */
        juce::ApplicationProperties& settings;

        /** The alert that asks about an unknown key. */
        std::unique_ptr<platform::ModalAlert> alert;

        /** Message thread: sends every worker this trust store. */
        std::function<void (const juce::XmlElement& trustStore)> sendToWorkers;

        /** Any thread: runs a task on the message thread after those posted before it. */
        MessageThreadTasks::Post postToMessageThread;
    };

    /** Loads the stored trust store into the signing context; a store that cannot be read is
        reported and left empty, so the user is asked again. */
    explicit TrustPrompt (Dependencies dependencies);

    /** Closes an open alert first, so that it cannot answer into a half-destroyed prompt. */
    ~TrustPrompt();

    TrustPrompt (const TrustPrompt&) = delete;
    TrustPrompt& operator= (const TrustPrompt&) = delete;

    /** Pipe thread of a worker: hands the key of its trust query to the message thread. */
    void onWorkerTrustQuery (std::string_view key);

    /** Refuses a key that is not 32 bytes long ("Key has wrong length"), queues it while an
        alert is open, and otherwise asks about it. */
    void handleTrustQuery (std::string key);

    /** Empties the trust store and tells every worker; asks nothing. */
    void clearTrustStore();

    bool isPromptOpen() const { return promptOpen; }
    size_t getNumWaitingKeys() const { return waitingKeys.size(); }

private:
    void loadTrustStore();
    void promptForTrust (std::string key);
    void setKeyTrusted (const std::string& key, bool trusted);
    void finishTrustQuery();
    void storeTrustStore();
    void sendTrustStoreToWorkers();

    StateIntegrity::SigningContext& signingContext;
    juce::ApplicationProperties& settings;
    const std::function<void (const juce::XmlElement&)> sendToWorkers;
    /** Its tasks reach this object only while the object lives. */
    const GuardedPost postToMessageThread;

    bool promptOpen = false;
    std::deque<std::string> waitingKeys;

    /** Keys that no alert could ask about (no display), each at 0. Workers receive them as
        refused, so that they drop the state instead of asking again; they are never stored, so
        the next start with a display asks. */
    StateIntegrity::TrustStore keysRefusedForThisRun;

    /** Dropped in the destructor's body, before the state its answer reaches. */
    std::unique_ptr<platform::ModalAlert> alert;
};
