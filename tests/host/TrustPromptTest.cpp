/*
 * Drives a TrustPrompt through its dependencies: a fake modal alert whose answers the test gives,
 * two recording workers that every sent trust store reaches, settings in a temporary folder, and a
 * task poster whose tasks run only when the test pumps the JUCE message loop. The table-driven
 * test replays worker queries, answers and clears, pumping posted tasks after each step. It then
 * compares one shared log of alerts and broadcasts, the decision and warning lines captured from
 * stderr, and the store left on disk. Two more tests check that failed saves are reported and that
 * a real alert open when the prompt is destroyed records nothing.
 */
#include "host/TrustPrompt.h"

#include "RecordingWorker.h"
#include "platform/FakeModalAlert.h"
#include "platform/JuceModalAlert.h"
#include "support/MessageLoop.h"
#include "support/PrivateDesktop.h"
#include "support/TemporarySettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <map>
#include <optional>
#include <sstream>

namespace
{
using ::testing::HasSubstr;
using Answer = platform::ModalAlert::Answer;

// The exact message every alert shown in a scenario must carry, checked against each entry of the
// fake alert's shown list.
constexpr const char* alertText =
    "Quorvel is attempting to load VST settings from an unrecognized source.\n\n"
    "Loading untrusted VST settings may lead to compromise of your device. Be sure you trust the author of the project before continuing.";

/** The test's keys by name: "K1" to "K4" are 32 bytes each, "short" 31 and "empty" none. */
std::string keyOf (const std::string& name)
{
    // One byte short of the 32 bytes the "K" keys have, so the prompt must refuse it as a key of
    // the wrong length.
    if (name == "short")
        return std::string (31, '\x07');

    if (name == "empty")
        return {};

    // The digit at the end of the name becomes every byte: "K3" gives 32 bytes of value 3, so the
    // four keys differ from each other.
    return std::string (32, static_cast<char> (name.back() - '0'));
}

std::string base64Of (const std::string& bytes)
{
    // Keys are compared in this encoded form in the decision lines, the warnings and the XML
    // attributes.
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

/** A trust store written as "K1=1 K2=0", in its XML form as the host stores and sends it. */
std::string storeXml (const std::string& entries)
{
    StateIntegrity::TrustStore store;
    std::istringstream words (entries);

    for (std::string entry; words >> entry;)
    {
        // The part before '=' names the key, so "K2=0" picks keyOf ("K2").
        const auto key = keyOf (entry.substr (0, entry.find ('=')));
        // Zero-initialised so the array is fully defined before the key's bytes are copied over
        // it.
        StateIntegrity::PublicKey publicKey {};
        std::copy (key.begin(), key.end(), publicKey.begin());
        // The last character is the trust value, '1' giving 1 and '0' giving 0; a repeated key
        // keeps its last value.
        store[publicKey] = static_cast<std::uint8_t> (entry.back() - '0');
    }

    // Serialised on one line without a header, the same form storedOnDisk uses, so the two strings
    // compare directly; an empty entry list gives the XML of an empty store.
    return StateIntegrity::writeTrustStoreXml (store)->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
}

/** The host's signing key as start-up makes it from a seed. */
std::unique_ptr<StateIntegrity::SigningContext> makeSigningContext()
{
    // A fixed seed, so every call to startHost gives the host the same signing key.
    const std::string seed (32, '\x42');
    return std::make_unique<StateIntegrity::SigningContext> (seed.data(), seed.size());
}

/** A trust prompt with its settings in a folder of the test's own, its signing context, a fake
    alert and two fake workers, "a" and "b", that every trust store is sent to. */
class TrustPromptTest : public ::testing::Test
{
protected:
    void SetUp() override { startHost(); }

    // Called again by each scenario to act as a fresh host start over whatever settings folder
    // exists now.
    void startHost()
    {
        // The old prompt goes first because it refers to the settings, the signing context and,
        // through sendToWorkers, the workers that are about to be replaced.
        prompt.reset();
        applicationProperties = settings.makeApplicationProperties();
        signingContext = makeSigningContext();

        auto fake = std::make_unique<FakeModalAlert>();
        // Ownership of the fake moves into the prompt below, so this pointer is valid only while
        // that prompt lives.
        alert = fake.get();
        // Alerts are written into the same log the workers write to, so the order of alerts and
        // broadcasts can be checked as one timeline.
        alert->onShow = [this] { log.add ("alert"); };

        workers.clear();

        for (const auto* name : { "a", "b" })
            workers.push_back (std::make_unique<RecordingWorker> (name, log));

        // Each store goes to worker "a" and then "b", so every broadcast adds two log entries.
        auto sendToWorkers = [this] (const juce::XmlElement& trustStore)
        {
            for (auto& worker : workers)
                worker->sendTrustResolution (&trustStore);
        };

        prompt = std::make_unique<TrustPrompt> (TrustPrompt::Dependencies { .signingContext = *signingContext,
                                                                            .settings = *applicationProperties,
                                                                            .alert = std::move (fake),
                                                                            .sendToWorkers = std::move (sendToWorkers),
                                                                            .postToMessageThread = tasks.poster() });
        // Drops anything logged while the prompt was built, so each scenario's timeline starts
        // empty.
        log.take();
    }

    /** The trust store in the settings file as it is on disk now, or nothing. */
    std::optional<std::string> storedOnDisk() const
    {
        // A fresh PropertiesFile reads what is on disk, not what the ApplicationProperties hold in
        // memory.
        juce::PropertiesFile file (settings.options());
        const auto store = file.getXmlValue ("trustStore");

        // No trustStore key at all, which a scenario without a saved decision expects.
        if (store == nullptr)
            return std::nullopt;

        return store->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).toStdString();
    }

    // Gives the prompt's posted tasks 30 ms of message loop to run in; the broadcasts and the next
    // alert of a step appear only after this.
    static void runPostedTasks() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    // Declared first, so the message manager exists before every other member and outlives them
    // all.
    juce::ScopedJuceInitialiser_GUI juce;
    const support::TemporarySettings settings;
    // Deleted before each scenario, so no stored trust carries over from the one before.
    const juce::File settingsFolder = settings.getFolder();
    MessageThreadTasks tasks;
    std::unique_ptr<juce::ApplicationProperties> applicationProperties;
    std::unique_ptr<StateIntegrity::SigningContext> signingContext;
    WorkerMessageLog log;
    std::vector<std::unique_ptr<RecordingWorker>> workers;
    FakeModalAlert* alert = nullptr;
    // Declared last, so it is destroyed first, while the settings, signing context and workers it
    // refers to still exist.
    std::unique_ptr<TrustPrompt> prompt;
};

/** One thing that happens: a worker's query for a key, the user's answer, or the menu's
    "Clear trust store". */
struct Step
{
    enum Action { query, trust, refuse, clear } action;
    std::string key;   // the key asked about, or the key the open alert is about
};

struct Scenario
{
    const char* name;
    std::vector<Step> steps;

    /** "alert" for each alert shown, and each broadcast as the store it carried ("K1=1"). */
    std::vector<std::string> timeline;
    std::vector<std::string> decisions;   // "K1 1": the decision lines, in order
    std::optional<std::string> stored;    // the store in the settings file at the end
    bool promptOpen = false;
    // The number of keys expected to be queued behind the open alert at the end.
    size_t waiting = 0;
    int refusedQueries = 0;               // "Key has wrong length"
    // False makes the fake alert report that there is no display to show on.
    bool display = true;
    std::vector<std::string> noDisplayWarnings {};   // the keys the "no display" warnings name
};

TEST_F (TrustPromptTest, OnePromptAtATimeOncePerKeyWithEveryWorkerToldTheWholeStore)
{
    // Fields follow Scenario's order; for the wrong-length case K1 opens the alert, K2 waits
    // (waiting 1), "short" and "empty" are refused (refusedQueries 2), and nothing is stored.
    const Scenario scenarios[] = {
        { "the same key twice: one prompt, two broadcasts",
          { { Step::query, "K1" }, { Step::query, "K1" }, { Step::trust, "K1" } },
          { "alert", "K1=1", "K1=1" }, { "K1 1" }, "K1=1" },
        { "a refused key asked again: no prompt, the store goes out with it at 0",
          { { Step::query, "K1" }, { Step::refuse, "K1" }, { Step::query, "K1" } },
          { "alert", "K1=0", "K1=0" }, { "K1 0" }, "K1=0" },
        { "three keys queued behind an open alert: prompted in order, each after a broadcast",
          { { Step::query, "K1" }, { Step::query, "K2" }, { Step::query, "K3" }, { Step::query, "K4" },
            { Step::trust, "K1" }, { Step::refuse, "K2" }, { Step::trust, "K3" }, { Step::refuse, "K4" } },
          { "alert", "K1=1", "alert", "K1=1 K2=0", "alert", "K1=1 K2=0 K3=1", "alert", "K1=1 K2=0 K3=1 K4=0" },
          { "K1 1", "K2 0", "K3 1", "K4 0" }, "K1=1 K2=0 K3=1 K4=0" },
        { "keys of the wrong length behind an open alert: refused, nothing changed",
          { { Step::query, "K1" }, { Step::query, "K2" }, { Step::query, "short" }, { Step::query, "empty" } },
          { "alert" }, {}, std::nullopt, true, 1, 2 },
        { "a key of the wrong length while idle: refused, still idle",
          { { Step::query, "short" } },
          {}, {}, std::nullopt, false, 0, 1 },
        { "clear: every worker gets the empty store and the key is asked about again",
          { { Step::query, "K1" }, { Step::trust, "K1" }, { Step::clear, "" }, { Step::query, "K1" }, { Step::refuse, "K1" } },
          { "alert", "K1=1", "", "alert", "K1=0" }, { "K1 1", "K1 0" }, "K1=0" },
        { "clear while an alert is open: the alert and the waiting keys stay",
          { { Step::query, "K1" }, { Step::query, "K2" }, { Step::clear, "" }, { Step::trust, "K1" }, { Step::trust, "K2" } },
          { "alert", "", "K1=1", "alert", "K1=1 K2=1" }, { "K1 1", "K2 1" }, "K1=1 K2=1" },
        { "no display: one warning per key, workers told it is refused, nothing stored",
          { { Step::query, "K1" }, { Step::query, "K1" }, { Step::query, "K2" } },
          { "K1=0", "K1=0", "K1=0 K2=0" }, {}, std::nullopt, false, 0, 0, false, { "K1", "K2" } },
    };

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);
        // With the folder gone, the restarted host begins with no stored trust at all.
        settingsFolder.deleteRecursively();
        startHost();
        // Set after startHost, because startHost replaces the fake alert with a new one.
        alert->hasDisplay = scenario.display;

        ::testing::internal::CaptureStderr();

        for (const auto& step : scenario.steps)
        {
            switch (step.action)
            {
                case Step::query:
                    // As a worker's pipe thread does it.
                    prompt->onWorkerTrustQuery (keyOf (step.key));
                    break;

                case Step::trust:
                case Step::refuse:
                {
                    const bool trusted = step.action == Step::trust;
                    // answer returns false when no alert is open, which ends the scenario with the
                    // key named; the first button is "Trust", as checked for each shown alert
                    // below.
                    ASSERT_TRUE (alert->answer (trusted ? Answer::firstButton : Answer::secondButton)) << "no alert open for " << step.key;

                    // On disk at once, before the host has done anything else.
                    const auto stored = storedOnDisk();
                    ASSERT_TRUE (stored.has_value());
                    // The answer is saved before any posted task runs, so the key with its trust
                    // value must already be in the file.
                    EXPECT_THAT (*stored, HasSubstr ("value=\"" + base64Of (keyOf (step.key)) + "\" trust=\"" + (trusted ? "1" : "0") + "\""));
                    break;
                }

                case Step::clear:
                    prompt->clearTrustStore();
                    // A clear leaves the XML of an empty store in the file at once, not a missing
                    // key.
                    EXPECT_EQ (storedOnDisk(), storeXml (""));
                    break;
            }

            // Tasks are run after every step, so a step's broadcasts and any next alert are logged
            // before the next step begins.
            runPostedTasks();
        }

        const auto errors = ::testing::internal::GetCapturedStderr();

        std::vector<std::string> expectedTimeline;

        // Each entry other than "alert" stands for one broadcast and expands to one line per
        // worker; an empty entry expands to the empty store's XML.
        for (const auto& event : scenario.timeline)
        {
            if (event == "alert")
                expectedTimeline.push_back (event);
            else
                for (const auto* worker : { "a", "b" })
                    expectedTimeline.push_back (std::string (worker) + " TrustResolution " + storeXml (event));
        }

        EXPECT_EQ (log.take(), expectedTimeline);

        std::vector<std::string> expectedDecisions;

        // "K1 1" splits into the two-character key name and the value after the space, so decision
        // entries need two-character names.
        for (const auto& decision : scenario.decisions)
            expectedDecisions.push_back ("User set trust value of public key " + base64Of (keyOf (decision.substr (0, 2)))
                                         + " to " + decision.substr (3));

        std::vector<std::string> expectedWarnings;

        for (const auto& key : scenario.noDisplayWarnings)
            expectedWarnings.push_back ("WARNING: no display to ask whether to trust the plug-in state signed by public key "
                                        + base64Of (keyOf (key)) + "; the state is not loaded, and the next start with a display asks again");

        std::vector<std::string> decisions, warnings;
        int refusedQueries = 0;
        std::istringstream lines (errors);

        // Every stderr line must be one of the three known kinds; any other line fails the
        // scenario.
        for (std::string line; std::getline (lines, line);)
        {
            // rfind from position 0 only tests for the prefix.
            if (line.rfind ("User set trust value", 0) == 0)
                decisions.push_back (line);
            else if (line == "A posted task failed: Key has wrong length")
                ++refusedQueries;
            else if (line.rfind ("WARNING: no display", 0) == 0)
                warnings.push_back (line);
            else
                ADD_FAILURE() << "unexpected line: " << line;
        }

        EXPECT_EQ (decisions, expectedDecisions);
        EXPECT_EQ (warnings, expectedWarnings);
        // Without a display no alert may have been shown at all.
        EXPECT_TRUE (scenario.display || alert->shown.empty());
        EXPECT_EQ (refusedQueries, scenario.refusedQueries);
        EXPECT_EQ (storedOnDisk(), scenario.stored.has_value() ? std::optional<std::string> (storeXml (*scenario.stored)) : std::nullopt);
        EXPECT_EQ (prompt->isPromptOpen(), scenario.promptOpen);
        EXPECT_EQ (prompt->getNumWaitingKeys(), scenario.waiting);
        // The fake alert's showing state must agree with the prompt's own idea of an open prompt.
        EXPECT_EQ (alert->isShowing(), scenario.promptOpen);

        for (const auto& shown : alert->shown)
        {
            EXPECT_EQ (shown.messageText, alertText);
            EXPECT_EQ (shown.firstButton, "Trust");
            EXPECT_EQ (shown.secondButton, "Do Not Trust");
        }
    }
}

TEST_F (TrustPromptTest, AFailedSaveOfTheStoreIsReported)
{
    // A file where the settings folder should be: the settings cannot be written.
    ASSERT_TRUE (settingsFolder.replaceWithText ("not a folder"));

    ::testing::internal::CaptureStderr();
    // The query opens the alert once the posted tasks have run.
    prompt->onWorkerTrustQuery (keyOf ("K1"));
    runPostedTasks();
    // Answering saves once and clearing saves again, so each failed save gives one warning: two in
    // all.
    alert->answer (Answer::firstButton);
    prompt->clearTrustStore();
    const auto errors = ::testing::internal::GetCapturedStderr();

    // The warning names the settings file's full path, so only the prefix up to the path is
    // counted.
    const auto warning = "WARNING: Could not save the settings file " + settings.options().getDefaultFile().getFullPathName().toStdString();
    size_t warnings = 0;

    // Each search resumes one character past the last match, counting every occurrence.
    for (auto at = errors.find (warning); at != std::string::npos; at = errors.find (warning, at + 1))
        ++warnings;

    EXPECT_EQ (warnings, 2u) << errors;
}

/** The real alert on a private desktop: a host that quits while it is open records nothing. */
TEST (TrustPromptQuitTest, AnAlertOpenWhenTheHostQuitsRecordsNoDecision)
{
    // A private desktop with a window manager, so the real alert gets a window that can be found
    // by its title.
    PrivateDesktop desktop { PrivateDesktop::WindowManager::yes };
    ASSERT_EQ (desktop.failure(), "");
    juce::ScopedJuceInitialiser_GUI juce;

    const support::TemporarySettings settings;

    MessageThreadTasks tasks;
    const auto applicationProperties = settings.makeApplicationProperties();
    const auto signingContext = makeSigningContext();
    // The real alert this time, and workers that ignore what they are sent.
    auto prompt = std::make_unique<TrustPrompt> (TrustPrompt::Dependencies { .signingContext = *signingContext,
                                                                            .settings = *applicationProperties,
                                                                            .alert = std::make_unique<platform::JuceModalAlert>(),
                                                                            .sendToWorkers = [] (const juce::XmlElement&) {},
                                                                            .postToMessageThread = tasks.poster() });

    ::testing::internal::CaptureStderr();
    prompt->onWorkerTrustQuery (keyOf ("K1"));

    const std::string heading = "Quorvel is attempting to load VST settings from an unrecognized source.";

    // Pumps the message loop until a window with the alert's heading is on the desktop.
    support::runMessageLoopUntil ([&] { return ! PrivateDesktop::windowsTitled (heading).empty(); });

    EXPECT_EQ (PrivateDesktop::windowsTitled (heading).size(), 1u);

    // Quitting destroys the host, and the prompt with it, with the alert still open.
    prompt.reset();
    // Gives the message loop 300 ms to handle the teardown, so a late decision would reach stderr
    // or the settings file before the checks.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    const auto errors = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ (errors.find ("User set trust value"), std::string::npos) << errors;
    EXPECT_FALSE (juce::PropertiesFile (settings.options()).containsKey ("trustStore"));
    // Destroying the prompt must also take the alert's window off the desktop.
    EXPECT_TRUE (PrivateDesktop::windowsTitled (heading).empty());
}

} // namespace
