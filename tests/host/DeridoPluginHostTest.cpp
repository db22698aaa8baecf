/*
 * Checks DeridoPluginHost::isChildProcessCommandLine against a table of command lines. A line
 * counts as a child's only when, after any leading spaces, it begins with a whole child flag in
 * lower case; whatever follows the flag, even nothing, does not matter.
 */
#include "host/DeridoPluginHost.h"

#include <gtest/gtest.h>

namespace
{

struct CommandLineCase
{
    const char* commandLine;
    bool isChild;
};

TEST (DeridoPluginHostRoles, ChildCommandLinesAreRecognisedByTheirIdAlone)
{
    // Refused: the bare prefix "--quorvelbridge", a flag without its dashes, a flag in capitals,
    // and a flag that comes after another flag.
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

} // namespace
