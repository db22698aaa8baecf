#include "host/DeridoPluginHost.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using support::runMessageLoopUntil;

struct CommandLineCase
{
    const char* commandLine;
    bool isChild;
};

TEST (DeridoPluginHostRoles, ChildCommandLinesAreRecognisedByTheirIdAlone)
{
    const CommandLineCase cases[] = {
        { "", false },
        { "--quorvelbridgeworker:pipe-1", true },
        { "--quorvelbridgepluginhostscanner:pipe-2", true },
        { "   --quorvelbridgeworker:pipe", true },
        { "--quorvelbridgeworker", true },
        { "--quorvelbridge", false },
        { "quorvelbridgeworker:pipe", false },
        { "--QUORVELBRIDGEWORKER:pipe", false },
        { "--some-other-flag --quorvelbridgeworker:pipe", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        EXPECT_EQ (DeridoPluginHost::isChildProcessCommandLine (c.commandLine), c.isChild);
    }
}

class DeridoPluginHostTasks : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    DeridoPluginHost host;
};

TEST_F (DeridoPluginHostTasks, OnlyNativeChildrenExistOnLinux)
{
    EXPECT_EQ (host.architectures, (std::list<std::string> { "native" }));
}

} // namespace
