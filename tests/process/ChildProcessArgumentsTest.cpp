/*
 * Checks the command line a worker child is started with and the names its pipes get.
 * makeChildProcessArguments is expected to give the executable followed by one "--id:pipe"
 * argument, with "/usr/bin/arch -arch <architecture>" in front for any architecture but "native".
 * makePipeName is expected to give "p" followed by lowercase hex digits, different on each call.
 */
#include "process/ChildProcessArguments.h"

#include <gtest/gtest.h>

namespace
{
const juce::File executable ("/opt/quorvel derido/quorvel-derido");
const juce::String childArgument = "--quorvelbridgeworker:p1f";

TEST (ChildProcessArguments, PutTheArchitectureLauncherInFrontOfEveryNonNativeChild)
{
    struct Case
    {
        const char* architecture;
        juce::StringArray expected;
    };

    // Only the exact lowercase "native" skips the launcher: "Native" and the empty string are
    // passed to arch as they stand, so the match is case-sensitive and an empty value does not
    // fall back to native.
    const Case cases[] = {
        { "native", { executable.getFullPathName(), childArgument } },
        { "x86_64", { "/usr/bin/arch", "-arch", "x86_64", executable.getFullPathName(), childArgument } },
        { "arm64", { "/usr/bin/arch", "-arch", "arm64", executable.getFullPathName(), childArgument } },
        { "Native", { "/usr/bin/arch", "-arch", "Native", executable.getFullPathName(), childArgument } },
        { "", { "/usr/bin/arch", "-arch", "", executable.getFullPathName(), childArgument } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.architecture);
        EXPECT_EQ (makeChildProcessArguments (executable, "quorvelbridgeworker", "p1f", c.architecture), c.expected);
    }
}

TEST (ChildProcessArguments, PipeNamesAreFreshHexadecimalNumbers)
{
    juce::StringArray names;

    for (int i = 0; i < 64; ++i)
    {
        const auto name = makePipeName();
        SCOPED_TRACE (name);
        EXPECT_TRUE (name.startsWith ("p"));
        EXPECT_GE (name.length(), 2);
        // "p" plus one to sixteen hex digits, which is at most the width of a 64-bit number
        // printed in hex.
        EXPECT_LE (name.length(), 17);
        EXPECT_TRUE (name.substring (1).containsOnly ("0123456789abcdef"));
        names.addIfNotAlreadyThere (name);
    }

    // addIfNotAlreadyThere drops repeats, so any duplicate among the 64 names makes the count fall
    // short.
    EXPECT_EQ (names.size(), 64);
}
} // namespace
