/*
 * Runs the real host three times against a private keyring and checks its start-up: the first
 * start makes a signing-key seed and stores it, the next reads the same seed and survives a
 * malformed trust store in its settings, and a start with a wrong-size seed in the keyring exits
 * non-zero. The test first re-runs its own executable under a private-session script with a marker
 * variable set, and only that inner run does the work. RunningHost wraps each start, with the
 * host's output logged to one file. The sections must run in order, because each relies on what
 * the one before left in the keyring or the settings.
 */
#include "host/Settings.h"
#include "host/SigningKeySeed.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/PrivateKeyring.h"
#include "process/ChildProcess.h"
#include "support/Polling.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

namespace
{
// One timeout in milliseconds, shared by the polling helper, each wait for the host's end and the
// kill in the destructor.
constexpr int waitMs = 15000;

/** The host executable, started with its output in a log file. */
class RunningHost
{
public:
    explicit RunningHost (const juce::File& log) : logFile (log)
    {
        // The shell execs the host in its own place, so the child's process id is the host's and
        // signals sent to it reach the host; $0 and $1 are the executable and the log path, and
        // both output streams go to the log.
        const bool started = process.start ({ "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1",
                                              DERIDO_EXECUTABLE, logFile.getFullPathName() });
        EXPECT_TRUE (started);
    }

    ~RunningHost()
    {
        // A host still running when the object goes is killed outright, and the wait lets it end
        // before the next start reuses the log file and the keyring.
        if (isRunning())
        {
            kill (process.getProcessId(), SIGKILL);
            process.getExitWatch()->waitForEnd (waitMs);
        }
    }

    // A process that never started has no exit watch and counts as not running.
    bool isRunning() const { return process.getExitWatch() != nullptr && ! process.getExitWatch()->hasEnded(); }
    juce::String getLog() const { return logFile.loadFileAsString(); }

    // Waits up to waitMs for the host's end.
    std::optional<ChildProcessEnd> waitForEnd() const { return process.getExitWatch()->waitForEnd (waitMs); }

    std::optional<ChildProcessEnd> quit() const
    {
        // SIGINT asks the host to quit as Ctrl+C would, so a clean quit is expected to report exit
        // status 0.
        kill (process.getProcessId(), SIGINT);
        return waitForEnd();
    }

private:
    juce::File logFile;
    ChildProcess process;
};

bool waitUntil (const std::function<bool()>& isDone)
{
    // Polls every 50 ms for up to waitMs.
    return support::pollUntil (isDone, std::chrono::milliseconds (waitMs), std::chrono::milliseconds (50));
}

std::optional<std::string> readSeedItem()
{
    // Reads through the same store type and application identifier the host uses, so a seed found
    // here is the item the host wrote.
    platform::LibsecretSecretStore keyring (DERIDO_APPLICATION_IDENTIFIER);
    platform::SecretString seed;

    // Any status other than success, including no item at all, reads as no seed.
    if (keyring.copySecret (signingKeySeedAccount(), seed) != platform::SecretStoreStatus::success)
        return std::nullopt;

    return std::string (seed.view());
}

// Replaces the host's item behind the program's back, as a broken keyring might hold it.
void replaceSeedItem (const char* text)
{
    // A zero-initialized schema whose name and single string attribute match the host's item, so
    // clearing and storing reach that same item.
    SecretSchema schema {};
    schema.name = DERIDO_APPLICATION_IDENTIFIER;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
    const auto account = signingKeySeedAccount();
    // The old item is cleared first, so the store that follows leaves one item for the account,
    // holding the given text.
    secret_password_clear_sync (&schema, nullptr, nullptr, "account", account.c_str(), nullptr);
    ASSERT_TRUE (secret_password_store_sync (&schema, SECRET_COLLECTION_DEFAULT, "seed", text, nullptr, nullptr,
                                             "account", account.c_str(), nullptr));
}

// The host's seed item belongs to the application, so this test runs in a private session and
// keyring of its own, where replacing the item cannot disturb the other host tests.
TEST (HostStartUp, ReadsOrMakesItsSeedLoadsItsTrustStoreAndStopsOnABadSeed)
{
    // Outer run: without the marker variable the test only launches itself under the
    // private-session script, limited to 180 seconds and filtered to this one test, and passes or
    // fails by that run's exit code.
    if (std::getenv ("DERIDO_HOST_START_UP_RUN") == nullptr)
    {
        juce::ChildProcess run;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        ASSERT_TRUE (run.start ({ "timeout", "180", "env", "DERIDO_HOST_START_UP_RUN=1",
                                  juce::String (DERIDO_SOURCE_DIR) + "/scripts/with-private-session.sh", self,
                                  "--gtest_filter=HostStartUp.ReadsOrMakesItsSeedLoadsItsTrustStoreAndStopsOnABadSeed" }));
        const auto output = run.readAllProcessOutput();
        EXPECT_EQ (run.getExitCode(), 0u) << output;
        return;
    }

    // Inner run: the private session starts empty, so no seed item may exist yet.
    ASSERT_TRUE (keyring::secretServiceIsReady());
    const support::TemporaryFolder logFolder { "derido-host-log" };
    const juce::File log ((logFolder.path() / "host.log").string());
    ASSERT_EQ (readSeedItem(), std::nullopt);

    std::string firstSeed;
    {
        SCOPED_TRACE ("the first start makes the seed and adds it to the keyring");
        RunningHost host (log);
        // Stops waiting either when the seed appears or when the host has ended, so a host that
        // exits at once fails quickly instead of after the full timeout.
        ASSERT_TRUE (waitUntil ([&] { return readSeedItem().has_value() || ! host.isRunning(); })) << host.getLog();
        ASSERT_TRUE (host.isRunning()) << "the host ended at once; is another host holding the machine-wide "
                                          "single-instance lock?\n" << host.getLog();
        ASSERT_TRUE (readSeedItem().has_value()) << host.getLog();
        firstSeed = *readSeedItem();
        // The stored seed text is expected to be 44 characters long.
        EXPECT_EQ (firstSeed.size(), 44u);
        EXPECT_TRUE (host.isRunning()) << host.getLog();
        const auto end = host.quit();
        ASSERT_TRUE (end.has_value());
        EXPECT_EQ (end->exitStatus, 0) << host.getLog();
    }

    {
        SCOPED_TRACE ("the next start reads the same seed, and a bad trust store is reported, not fatal");
        auto properties = createApplicationProperties();
        // A trust store whose root holds an unknown child element, saved before the host starts so
        // that the host reads it on load.
        properties->getUserSettings()->setValue ("trustStore", juce::parseXML ("<TrustStore><Other/></TrustStore>").get());
        ASSERT_TRUE (saveSettingsNow (*properties));

        RunningHost host (log);
        EXPECT_TRUE (waitUntil ([&] { return host.getLog().contains ("Failed to load trust store from app settings: "
                                                                     "Malformed entry in trust store"); }))
            << host.getLog();
        // Gives the host half a second past the report, to show that the bad trust store does not
        // end it.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        EXPECT_TRUE (host.isRunning()) << host.getLog();
        EXPECT_EQ (readSeedItem(), firstSeed);
        host.quit();
    }

    {
        SCOPED_TRACE ("a seed of the wrong size ends start-up and stays in the keyring");
        // Replaced after the previous host has quit, so the next start reads this text.
        replaceSeedItem ("AAECAw==");
        RunningHost host (log);
        const auto end = host.waitForEnd();
        ASSERT_TRUE (end.has_value());
        EXPECT_NE (end->exitStatus, 0);
        EXPECT_TRUE (host.getLog().contains ("Wrong seed size")) << host.getLog();
        // A failed start must neither overwrite nor remove the bad item.
        EXPECT_EQ (readSeedItem(), "AAECAw==");
    }

    // The log file is shared by all three starts and removed only at the end.
    log.deleteFile();
}
} // namespace
