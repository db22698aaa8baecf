#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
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
        previousHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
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
        if (argument.isNotEmpty())
            command.add (argument);
        return process.start (command);
    }

    static std::string umaskOf (juce::ChildProcess& process)
    {
        // juce::ChildProcess keeps the pid to itself; find the child by its parent.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            std::ifstream status ((entry.getFile().getFullPathName() + "/status").toStdString());
            std::string line, umask;
            bool isOurChild = false, isExecutable = false;

            while (std::getline (status, line))
            {
                if (line.rfind ("Umask:", 0) == 0)
                    umask = juce::String (line.substr (6)).trim().toStdString();
                if (line.rfind ("PPid:", 0) == 0)
                    isOurChild = std::stoi (line.substr (5)) == getpid();
                if (line.rfind ("Name:", 0) == 0)
                    isExecutable = line.find ("quorvel-derido") != std::string::npos;
            }

            if (isOurChild && isExecutable && process.isRunning())
                return umask;
        }

        return {};
    }

    juce::TemporaryFile home;
    std::string previousHome;
};

TEST_F (HostProcessTest, AChildWhoseHostIsGoneExitsInsteadOfBecomingAHost)
{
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
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    ASSERT_TRUE (first.isRunning());

    juce::ChildProcess second;
    ASSERT_TRUE (start (second));
    EXPECT_TRUE (second.waitForProcessToFinish (10000));
    EXPECT_EQ (second.getExitCode(), 0u);

    EXPECT_TRUE (first.isRunning());
    EXPECT_EQ (umaskOf (first), "0077");
    first.kill();
}

} // namespace
