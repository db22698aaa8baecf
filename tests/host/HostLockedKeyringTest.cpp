#include "host/SigningKeySeed.h"
#include "support/HostProcess.h"
#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>

/*  The host against a real gnome-keyring whose keyring holds the seed but was loaded locked
    from disk, as after an automatic login, with the real unlock prompt on a display of the
    test's own: a prompt nobody answers, one dismissed, one answered with the password, and no
    display to show one on.
*/
namespace
{
using namespace std::chrono_literals;

constexpr const char* keyringPassword = "keyring password of the test";
constexpr const char* promptTitle = "Unlock Login Keyring";

bool runShell (const std::string& command)
{
    return std::system (command.c_str()) == 0;
}

/** The process that owns the Secret Service's name on the session bus. */
std::optional<int> keyringDaemonPid()
{
    GDBusConnection* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                   "GetConnectionUnixProcessID", g_variant_new ("(s)", "org.freedesktop.secrets"),
                                                   G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref (bus);

    if (reply == nullptr)
        return std::nullopt;

    guint32 pid = 0;
    g_variant_get (reply, "(u)", &pid);
    g_variant_unref (reply);
    return static_cast<int> (pid);
}

// The keyring is asked through secret-tool, a process of its own each time: the test's own
// libsecret would keep its connection to the daemon that the test stopped.

/** Items of the seed's account, locked ones included, counted without unlocking anything. */
int seedItemCount()
{
    return std::stoi (PrivateDesktop::run ("secret-tool search --all account " + signingKeySeedAccount() + " 2>/dev/null | grep -c '^\\['"));
}

/** The seed text in the unlocked keyring. */
std::string readSeedText()
{
    return PrivateDesktop::run ("secret-tool lookup account " + signingKeySeedAccount());
}

/** Waits for the prompt's window to appear; its id, or empty. */
std::string waitForPrompt()
{
    for (int i = 0; i < 400; ++i, std::this_thread::sleep_for (50ms))
        if (const auto windows = PrivateDesktop::windowsTitled (promptTitle); ! windows.empty())
            return windows.front();

    return {};
}

/** Dismisses a prompt left open for a host that has gone, as the keyring shows one prompt at a
    time and the next host's would wait behind it. */
void dismissLeftoverPrompt()
{
    for (int i = 0; i < 200; ++i, std::this_thread::sleep_for (50ms))
    {
        const auto windows = PrivateDesktop::windowsTitled (promptTitle);

        if (windows.empty())
            return;

        if (i % 20 == 0)
            PrivateDesktop::run ("xdotool windowfocus --sync " + windows.front() + " key Escape");
    }
}

class HostLockedKeyringTest : public ::testing::Test
{
protected:
    /** Starts the keyring daemon: unlocked with the password, creating the login keyring on the
        first start, or else locked, as it loads the keyring from disk. */
    void startKeyringDaemon (bool unlock)
    {
        setenv ("DERIDO_TEST_KEYRING_PASSWORD", keyringPassword, 1);
        ASSERT_TRUE (runShell (unlock ? "printf '%s' \"$DERIDO_TEST_KEYRING_PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null"
                                      : "gnome-keyring-daemon --start --components=secrets >/dev/null"));
        unsetenv ("DERIDO_TEST_KEYRING_PASSWORD");

        for (int i = 0; i < 100 && ! keyringDaemonPid().has_value(); ++i)
            std::this_thread::sleep_for (50ms);

        ASSERT_TRUE (keyringDaemonPid().has_value());
    }

    void stopKeyringDaemon()
    {
        const auto pid = keyringDaemonPid();
        ASSERT_TRUE (pid.has_value());
        ASSERT_EQ (::kill (*pid, SIGTERM), 0);

        for (int i = 0; i < 200 && keyringDaemonPid().has_value(); ++i)
            std::this_thread::sleep_for (50ms);

        ASSERT_FALSE (keyringDaemonPid().has_value());
    }

    static std::string keyringFileBytes()
    {
        const auto file = juce::File (juce::String (std::getenv ("XDG_DATA_HOME"))).getChildFile ("keyrings/login.keyring");
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return std::string (static_cast<const char*> (bytes.getData()), bytes.getSize());
    }
};

// The daemon, its keyring and the prompt's display are the test's own, so it runs again in a
// D-Bus session of its own, started with the display the prompter is to appear on.
TEST_F (HostLockedKeyringTest, ASeedInALockedKeyringIsUnlockedAndReadAndNeverReplaced)
{
    if (std::getenv ("DERIDO_LOCKED_SEED_RUN") == nullptr)
    {
        PrivateDesktop desktop;
        ASSERT_EQ (desktop.failure(), "");

        const juce::TemporaryFile root;
        ASSERT_TRUE (root.getFile().createDirectory());
        const auto folder = [&] (const char* name) { return root.getFile().getChildFile (name).getFullPathName(); };
        ASSERT_TRUE (root.getFile().getChildFile ("runtime").createDirectory());
        ASSERT_EQ (::chmod (folder ("runtime").toRawUTF8(), 0700), 0);

        juce::ChildProcess run;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        ASSERT_TRUE (run.start ({ "timeout", "300", "env", "DERIDO_LOCKED_SEED_RUN=1",
                                  "HOME=" + folder ("home"), "XDG_DATA_HOME=" + folder ("data"),
                                  "XDG_CONFIG_HOME=" + folder ("config"), "XDG_RUNTIME_DIR=" + folder ("runtime"),
                                  "dbus-run-session", "--", self,
                                  "--gtest_filter=HostLockedKeyringTest.ASeedInALockedKeyringIsUnlockedAndReadAndNeverReplaced" }));
        const auto output = run.readAllProcessOutput();
        EXPECT_EQ (run.getExitCode(), 0u) << output;
        root.getFile().deleteRecursively();
        return;
    }

    startKeyringDaemon (true);
    std::string seedBefore;

    {
        SCOPED_TRACE ("the first start stores the seed");
        support::HostProcess host;
        ASSERT_TRUE (host.waitForListeningPort().has_value()) << host.getOutput();
        EXPECT_EQ (host.quit(), 0) << host.getOutput();

        seedBefore = readSeedText();
        ASSERT_EQ (seedBefore.size(), 44u);
    }

    stopKeyringDaemon();
    startKeyringDaemon (false);
    const auto lockedBytes = keyringFileBytes();

    // The daemon may take its name on the bus before it has loaded the keyring.
    for (int i = 0; i < 100 && seedItemCount() == 0; ++i)
        std::this_thread::sleep_for (50ms);

    ASSERT_EQ (seedItemCount(), 1) << lockedBytes.size();

    {
        SCOPED_TRACE ("a prompt nobody answers: SIGTERM ends the host at once");
        support::HostProcess host;
        ASSERT_NE (waitForPrompt(), "") << host.getOutput();
        const auto signalledAt = std::chrono::steady_clock::now();
        ASSERT_EQ (::kill (host.getPid(), SIGTERM), 0);
        EXPECT_TRUE (host.waitForExit (2s).has_value()) << host.getOutput();
        EXPECT_LT (std::chrono::steady_clock::now() - signalledAt, 2s);
        dismissLeftoverPrompt();
    }

    {
        SCOPED_TRACE ("the prompt dismissed: start-up fails with both codes, and the item stays");
        support::HostProcess host;
        const auto prompt = waitForPrompt();
        ASSERT_NE (prompt, "") << host.getOutput();
        PrivateDesktop::run ("xdotool windowfocus --sync " + prompt + " key Escape");
        const auto status = host.waitForExit (20s);
        ASSERT_TRUE (status.has_value()) << host.getOutput();
        EXPECT_NE (*status, 0);
        EXPECT_TRUE (host.waitForLine ("Failed to load and store bridge key! statusCopy = -128, statusAdd = -25299", 1s))
            << host.getOutput();
        EXPECT_EQ (seedItemCount(), 1);
        EXPECT_EQ (keyringFileBytes(), lockedBytes);
        dismissLeftoverPrompt();
    }

    {
        SCOPED_TRACE ("no display to ask on: start-up ends at once and says what to do");
        support::HostProcess host ({ {}, { { "DISPLAY", ":65535" } } });
        const auto status = host.waitForExit (20s);
        ASSERT_TRUE (status.has_value()) << host.getOutput();
        EXPECT_NE (*status, 0);
        EXPECT_TRUE (host.waitForLine ("unlock the keyring first, or start Quorvel Derido with scripts/run.sh", 1s))
            << host.getOutput();
        EXPECT_EQ (keyringFileBytes(), lockedBytes);
    }

    {
        SCOPED_TRACE ("the keyring unlocked at the prompt: the same seed, so the same key");
        support::HostProcess host;
        const auto prompt = waitForPrompt();
        ASSERT_NE (prompt, "") << host.getOutput();
        setenv ("DERIDO_TEST_KEYRING_PASSWORD", keyringPassword, 1);
        PrivateDesktop::run ("xdotool windowfocus --sync " + prompt + " type --delay 20 \"$DERIDO_TEST_KEYRING_PASSWORD\"");
        unsetenv ("DERIDO_TEST_KEYRING_PASSWORD");
        PrivateDesktop::run ("xdotool key Return");
        ASSERT_TRUE (host.waitForListeningPort().has_value()) << host.getOutput();
        EXPECT_EQ (host.quit(), 0) << host.getOutput();

        EXPECT_EQ (readSeedText(), seedBefore);
        EXPECT_EQ (seedItemCount(), 1);
    }
}
} // namespace
