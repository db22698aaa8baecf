/*
 * Runs the built executable as a child process to check behaviour that only shows at the process
 * level: child-mode command lines with no host to join, the single-instance lock, and how start-up
 * treats the settings file. The HostProcessTest fixture points HOME at a temporary folder for each
 * test and restores it afterwards. Its helpers read /proc to find the child's pid, umask and
 * thread names. The HostSettingsFile tests instead start support::HostProcess with XDG_CONFIG_HOME
 * in a temporary folder, wait for output lines and the listening port, and then inspect the files
 * the host leaves behind.
 */
#include "host/DeridoPluginHost.h"
#include "support/HostProcess.h"
#include "support/TemporarySettings.h"
#include "support/TemporaryFolder.h"
#include "support/WebSocketTestClient.h"
#include "protocol/XmlSafety.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace
{

/** Runs the real executable in a temporary home folder, so that its settings and its
    single-instance lock are the test's own. */
class HostProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An unset HOME is recorded as empty, so TearDown then sets HOME to the empty string.
        previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
        // Set before any child starts, so every child inherits the temporary home;
        // juce::TemporaryFile only names a path, which is why the directory is created next.
        setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (home.getFile().createDirectory());
    }

    void TearDown() override
    {
        setenv ("HOME", previousHome.c_str(), 1);
    }

    static bool start (juce::ChildProcess& process, const juce::String& argument = {})
    {
        juce::StringArray command { DERIDO_EXECUTABLE };
        // With no argument the executable starts as a host.
        if (argument.isNotEmpty())
            command.add (argument);
        return process.start (command);
    }

    /** What /proc/<pid>/status says on the line that starts with the key, of the running child
        of this test that runs the executable (juce::ChildProcess keeps the pid to itself). */
    static std::string statusOfChild (juce::ChildProcess& process, const std::string& key, int* pidFound = nullptr)
    {
        // Directories that are not processes have no status file; their ifstream fails and the
        // loop reads no lines.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            std::ifstream status ((entry.getFile().getFullPathName() + "/status").toStdString());
            std::string line, value;
            bool isOurChild = false, isExecutable = false;

            while (std::getline (status, line))
            {
                // rfind with position 0 is a prefix test; for "Umask:\t0077" the trimmed value is
                // "0077".
                if (line.rfind (key, 0) == 0)
                    value = juce::String (line.substr (key.size())).trim().toStdString();
                if (line.rfind ("PPid:", 0) == 0)
                    isOurChild = std::stoi (line.substr (5)) == getpid();
                if (line.rfind ("Name:", 0) == 0)
                    isExecutable = line.find ("quorvel-derido") != std::string::npos;
            }

            // Only a direct child of this test whose name contains "quorvel-derido" matches, and
            // only while the process is running; the first such entry wins.
            if (isOurChild && isExecutable && process.isRunning())
            {
                // The pid is written only on a match, so callers start at 0 and poll until it
                // changes.
                if (pidFound != nullptr)
                    *pidFound = entry.getFile().getFileName().getIntValue();

                return value;
            }
        }

        // Empty when no running child matches, which is the same result as a matching child
        // without the key.
        return {};
    }

    /** The names of the process's threads, as top and debuggers show them. */
    static std::set<std::string> threadNamesOf (int pid)
    {
        std::set<std::string> names;

        // Each entry under task is one thread, and its comm file holds that thread's name; getline
        // drops the trailing newline. directory_iterator throws if the process has gone.
        for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (pid) + "/task"))
        {
            std::ifstream comm (task.path() / "comm");
            std::string name;
            std::getline (comm, name);
            names.insert (name);
        }

        return names;
    }

    juce::TemporaryFile home;
    std::string previousHome;
};

TEST_F (HostProcessTest, AChildWhoseHostIsGoneExitsInsteadOfBecomingAHost)
{
    // Worker and scanner modes with a pipe that does not exist, and worker mode with an empty
    // name; each must exit with code 0 within 10 s and print the message.
    const char* commandLines[] = {
        "--quorvelbridgeworker:no-such-pipe",
        "--quorvelbridgepluginhostscanner:no-such-pipe",
        "--quorvelbridgeworker:",
    };

    for (auto commandLine : commandLines)
    {
        SCOPED_TRACE (commandLine);
        juce::ChildProcess child;
        ASSERT_TRUE (start (child, commandLine));
        ASSERT_TRUE (child.waitForProcessToFinish (10000)) << "the child stayed up, as a second host would";
        EXPECT_EQ (child.getExitCode(), 0u);
        EXPECT_TRUE (child.readAllProcessOutput().contains ("Could not connect to the host process"));
    }
}

TEST_F (HostProcessTest, ASecondHostEndsAtOnceAndTheFirstRunsOn)
{
    juce::ChildProcess first;
    ASSERT_TRUE (start (first));
    int firstPid = 0;

    // Polls for up to 200 × 50 ms = 10 s; the comma expression sleeps after each check.
    for (int i = 0; i < 200 && firstPid == 0; ++i, std::this_thread::sleep_for (std::chrono::milliseconds (50)))
        statusOfChild (first, "Umask:", &firstPid);

    // The control server starts once the first host holds the single-instance lock; a second
    // host started before that would take the lock itself. Linux keeps 15 characters of a
    // thread's name.
    ASSERT_NE (firstPid, 0);
    bool named = false;

    // Up to 400 × 50 ms = 20 s for exactly one thread to carry the cut name.
    for (int i = 0; i < 400 && ! named; ++i, std::this_thread::sleep_for (std::chrono::milliseconds (50)))
        named = threadNamesOf (firstPid).count ("Websocket threa") == 1;

    ASSERT_TRUE (named) << "the control server's thread is not named";
    // A umask of 0077 gives files the host creates no permissions for group or others.
    EXPECT_EQ (statusOfChild (first, "Umask:"), "0077");

    juce::ChildProcess second;
    ASSERT_TRUE (start (second));
    const auto secondEnded = second.waitForProcessToFinish (10000);
    EXPECT_TRUE (secondEnded);

    // Killed so that a second host that stayed up does not outlive the test.
    if (! secondEnded)
        second.kill();

    const auto secondOutput = second.readAllProcessOutput();
    EXPECT_EQ (second.getExitCode(), 0u);
    EXPECT_TRUE (secondOutput.contains (DeridoPluginHost::anotherHostRunningText)) << secondOutput;

    EXPECT_TRUE (first.isRunning());
    // The first host never ends by itself, so the test ends it.
    first.kill();
}

TEST (HostSettingsFile, AnUnreadableFileIsKeptAsideWithAWarningAndReadableSettingsReplaceIt)
{
    using namespace std::chrono_literals;

    juce::TemporaryFile folder;
    const auto configHome = folder.getFile().getChildFile ("config");
    const auto settingsFile = configHome.getChildFile ("Quorvel Derido/Quorvel Derido.settings");
    ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());

    // A file cut short in the middle of a trust decision, and the temporary file of a save that
    // was killed before it could rename it over the settings.
    const std::string brokenBytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n  <VALUE name=\"trustStore\">\n"
                                    "    <TrustStore><PublicKey value=\"IiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiIiI=\" tru";
    // The bytes stop inside an attribute, so the file is not well-formed XML.
    ASSERT_TRUE (settingsFile.replaceWithData (brokenBytes.data(), brokenBytes.size()));
    const auto leftover = settingsFile.getSiblingFile ("Quorvel Derido_temp5e1f00d.settings");
    ASSERT_TRUE (leftover.replaceWithText ("<PROPERTIES/>"));

    // The host reads its settings from this temporary config folder and not from the user's own.
    support::HostProcess host ({ {}, { { "XDG_CONFIG_HOME", configHome.getFullPathName().toStdString() } } });
    const auto warning = host.waitForLine ("WARNING: The settings file", 20s);
    ASSERT_TRUE (warning.has_value()) << host.getOutput();

    const auto aside = settingsFile.getSiblingFile ("Quorvel Derido.settings.unreadable");
    EXPECT_NE (warning->find (settingsFile.getFullPathName().toStdString()), std::string::npos) << *warning;
    EXPECT_NE (warning->find (aside.getFullPathName().toStdString()), std::string::npos) << *warning;
    // The host still comes up after setting the file aside.
    ASSERT_TRUE (host.waitForListeningPort().has_value()) << host.getOutput();

    juce::MemoryBlock keptBytes;
    ASSERT_TRUE (aside.loadFileAsData (keptBytes));
    EXPECT_EQ (keptBytes.toString().toStdString(), brokenBytes);
    // The leftover temporary file from the killed save is removed.
    EXPECT_FALSE (leftover.exists());

    const auto written = support::openSettingsFile (settingsFile);
    EXPECT_TRUE (settingsFile.existsAsFile());
    EXPECT_TRUE (written->isValidFile());
    // The replacement is valid and lacks the trust store, so the settings start empty.
    EXPECT_FALSE (written->containsKey ("trustStore"));

    EXPECT_EQ (host.quit(), 0) << host.getOutput();
}

/** Files that crashed or hung the framework's settings reader, or that it read past its buffer,
    at every start of the host, until the user removed them. */
TEST (HostSettingsFile, AFileTheReaderCannotTakeSafelyIsKeptAsideAndTheHostServes)
{
    using namespace std::chrono_literals;

    std::string deepValue = "<PROPERTIES><VALUE name=\"pluginLists\">";

    // 50,000 opening tags followed by 50,000 closing ones give a nesting depth of 50,000.
    for (int i = 0; i < 50000; ++i)
        deepValue += "<e>";

    for (int i = 0; i < 50000; ++i)
        deepValue += "</e>";

    deepValue += "</VALUE></PROPERTIES>";

    struct Case
    {
        const char* name;
        std::string content;
        bool isFifo = false;
    };

    const Case cases[] = {
        { "text before a child whose attributes the single-line writer wraps",
          "<PROPERTIES><VALUE name=\"searchPaths\"><SearchPathSettings>text<Path first=\"" + std::string (70, 'v')
              + "\" second=\"x\"/></SearchPathSettings></VALUE></PROPERTIES>" },
        { "a processing instruction inside an element", "<PROPERTIES>e=<?rsoding=\"UT\"0/>\n>\n-/8\"?>\n>\n" },
        { "50,000 nested elements in a value", deepValue },
        { "bytes that are no UTF-8", "<PROPERTIES>\xff" },
        { "text ending inside a numeric reference", "<PROPERTIES>&#X" },
        { "a value whose XML text the reader would loop on",
          "<PROPERTIES><VALUE name=\"trustStore\" val=\"&lt;TrustStore&gt;x&lt;?p?&gt;y&lt;/TrustStore&gt;\"/></PROPERTIES>" },
        { "a FIFO", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const support::TemporaryFolder config ("derido-unsafe-settings");
        const auto folder = config.path() / "Quorvel Derido";
        const auto file = folder / "Quorvel Derido.settings";
        const auto aside = folder / "Quorvel Derido.settings.unreadable";
        std::filesystem::create_directories (folder);

        if (c.isFifo)
            ASSERT_EQ (::mkfifo (file.c_str(), 0600), 0);
        else
            std::ofstream (file, std::ios::binary) << c.content;

        support::HostProcess host ({ {}, { { "XDG_CONFIG_HOME", config.path().string() } } });

        const auto warning = host.waitForLine ("WARNING: The settings file ", 30s);
        ASSERT_TRUE (warning.has_value()) << host.getOutput();
        // The warning must match word for word, with both full paths.
        EXPECT_EQ (*warning, "WARNING: The settings file " + file.string() + " cannot be read; it was kept as " + aside.string()
                                 + ", and the settings start empty");

        const auto port = host.waitForListeningPort (30s);
        ASSERT_TRUE (port.has_value()) << host.getOutput();
        support::WebSocketTestClient page (*port);
        // A first text message on a WebSocket connection shows that the host is serving.
        EXPECT_TRUE (page.read (10s).isText);

        EXPECT_EQ (host.quit(), 0) << host.getOutput();

        if (c.isFifo)
        {
            struct stat status {};
            EXPECT_EQ (::stat (aside.c_str(), &status), 0);
            // The aside is still a FIFO, so the special file itself was moved and not copied.
            EXPECT_TRUE (S_ISFIFO (status.st_mode));
        }
        else
        {
            std::ifstream kept (aside, std::ios::binary);
            // Other files are kept byte for byte.
            EXPECT_EQ (std::string (std::istreambuf_iterator<char> (kept), {}), c.content);
        }

        // What the host wrote in its place is read safely at the next start.
        std::ifstream written (file, std::ios::binary);
        const std::string bytes (std::istreambuf_iterator<char> (written), {});
        // The file the host wrote in place of the bad one must pass the same XmlSafety check that
        // is applied to files.
        EXPECT_TRUE (XmlSafety::isSafe (bytes, XmlSafety::Source::file)) << bytes;
    }
}

TEST (HostSettingsFile, AFileAsTheProgramWritesItIsKept)
{
    using namespace std::chrono_literals;

    const support::TemporaryFolder config ("derido-written-settings");
    const auto file = config.path() / "Quorvel Derido" / "Quorvel Derido.settings";
    std::filesystem::create_directories (file.parent_path());

    {
        // Written with the same settings code the program uses; the attribute holds an escaped
        // ampersand that must survive a read.
        const auto settings = support::openSettingsFile (juce::File (file.string()));
        settings->setValue ("searchPaths", juce::parseXML ("<SearchPathSettings useVstDefault=\"0\">"
                                                          "<Path value=\"/opt/vst &amp; more\"/></SearchPathSettings>").get());
        // The settings object goes out of scope before the host starts, so the host reads the file
        // only once it has been saved.
        ASSERT_TRUE (settings->save());
    }

    support::HostProcess host ({ {}, { { "XDG_CONFIG_HOME", config.path().string() } } });
    ASSERT_TRUE (host.waitForListeningPort (30s).has_value()) << host.getOutput();
    EXPECT_EQ (host.getOutput().find ("WARNING: The settings file"), std::string::npos) << host.getOutput();
    EXPECT_EQ (host.quit(), 0) << host.getOutput();
    // No copy was set aside, and the searchPaths value is still there after the host quits.
    EXPECT_FALSE (std::filesystem::exists (file.string() + ".unreadable"));
    EXPECT_NE (support::openSettingsFile (juce::File (file.string()))->getXmlValue ("searchPaths"), nullptr);
}
} // namespace
