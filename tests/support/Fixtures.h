#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

/** Where the build puts the test plug-ins of tests/fixtures/, and the identities they carry, so
    tests can scan them, load them and compare what a host reports field by field.

    The layout under pluginsFolder() keeps each kind in its own sub-folder, so a test scans
    exactly the kinds it names (JUCE's directory search recurses, so never scan the whole
    folder unless the crashing and hanging kinds are wanted too):

        vst3/Gain.vst3                 the gain plug-in
        vst3-latency/GainLatency.vst3  the same binary, reporting gain::latencyInSamples
        vst3-crash/GainCrash.vst3      the same binary, raising SIGSEGV when a host creates it
        vst3-hang/GainHang.vst3        the same binary, never returning when a host creates it
        vst3-process-hang/GainProcessHang.vst3
                                       the same binary, loading well but never returning from
                                       the processing of a block
        vst/ShellPair.so               a VST2 shell holding two plug-in types
        vst-open-rate/OpenRate.so      VST2, stereo; asks the host for the sample rate and the
                                       block size when it is first opened and plays them, the
                                       rate on its left output, the block size on its right
        vst-channels/ChannelLevels<n>.so
                                       VST2, n inputs and n outputs for n from 3 to 6; output
                                       channel k reports what input channel k heard (channelLevels)
        vst-sidechain/SidechainImposer.so
                                       VST2, three inputs shown as one bus (stereo and a mono
                                       sidechain), stereo out; each output sample is its main
                                       input sample times the sidechain's mean absolute level
                                       over the block
        vst-quiet-gain/QuietGain.so    VST2, stereo; a gain (its one parameter, output = input
                                       × value, 1 at first) that passes MIDI through and never
                                       allocates once created; its state is a fixed chunk
        vst-crash/Crash.so             VST2, raises SIGSEGV in its entry point
        vst-hang/Hang.so               VST2, never returns from its entry point
        vst-trap/Trap.so               VST2, executes an illegal instruction in its entry point
        vst-invalid/NoEntry.so         a shared library without a VST2 entry point
        vst-invalid/NotALibrary.so     a text file

    Never scan or load a crashing or hanging fixture in a test's own process, only in a child.
    Their fault comes when a host creates the plug-in (which every scan does: the VST3 factory
    call, the VST2 entry point), not when the library is merely opened. */
namespace fixtures
{

std::filesystem::path pluginsFolder();

std::filesystem::path gainVst3();
std::filesystem::path gainLatencyVst3();
std::filesystem::path gainCrashVst3();
std::filesystem::path gainHangVst3();
std::filesystem::path gainProcessHangVst3();
std::filesystem::path shellPairVst2();
std::filesystem::path openRateVst2();
std::filesystem::path channelLevelsVst2 (int numChannels);
std::filesystem::path sidechainImposerVst2();
std::filesystem::path quietGainVst2();
std::filesystem::path crashVst2();
std::filesystem::path hangVst2();
std::filesystem::path trapVst2();
std::filesystem::path noEntryVst2();
std::filesystem::path notALibraryVst2();

/** A four-character code as plug-in formats store it: the first character in the top byte. */
constexpr std::uint32_t fourCharCode (std::string_view code)
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
         | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

constexpr std::string_view manufacturerName = "Quorvel Test Fixtures";

/** The VST3 gain plug-in (a JUCE plug-in). Stereo in and out, also mono in and out (input and
    output alike); one parameter of its own, a linear gain: gain = maximumGain × normalised
    value, applied to every sample without smoothing from the start of the block in which it
    was set. The state holds the gain; a state it did not write is ignored.

    Through JUCE's VST3 host it shows 2082 parameters: 0 "Gain", 1 "Bypass" (added by JUCE's
    plug-in client), then 2080 parameters "MIDI CC <channel>|<controller>" that are not
    automatable: JUCE carries MIDI controllers, pitch bend and channel pressure into a VST3
    plug-in as parameter changes.

    MIDI passes through: notes and the other messages VST3 carries as events come back
    unchanged at their sample positions; controllers, pitch bend and channel pressure come back
    with channel and value unchanged but at sample 0, because JUCE's host hands those parameter
    changes over without a position. */
namespace gain
{
    constexpr std::string_view pluginName = "Derido Test Gain";
    constexpr std::string_view bundleName = "Gain";
    constexpr std::string_view version = "1.0.0";
    constexpr std::string_view category = "Fx";
    constexpr std::uint32_t manufacturerCode = fourCharCode ("Qvtf");
    constexpr std::uint32_t pluginCode = fourCharCode ("Qgai");

    /** The VST3 class id of the processor component as four 32-bit words: JUCE's plug-in
        client makes it from two fixed words, the manufacturer code and the plug-in code. */
    constexpr std::array<std::uint32_t, 4> componentClassId { 0xABCDEF01u, 0x9182FAEBu, manufacturerCode, pluginCode };

    /** The PluginDescription::uniqueId JUCE's VST3 host derives from the class id words. */
    constexpr int uniqueId()
    {
        std::uint32_t value = 0;

        for (auto word : componentClassId)
            value = value * 31u + word;

        return int (value);
    }

    constexpr const char* parameterId = "gain";
    constexpr const char* parameterName = "Gain";
    constexpr float minimumGain = 0.0f;
    constexpr float maximumGain = 2.0f;
    constexpr float defaultGain = 1.0f;

    /** Latency of the copy in vst3-latency/: its output is its input delayed by this many
        samples (then multiplied by the gain), and it reports this latency to the host. */
    constexpr int latencyInSamples = 64;

    constexpr int editorWidth = 240;
    constexpr int editorHeight = 64;
} // namespace gain

/** The VST2 shell (plain C): the shell itself is created when the host's current-id query
    answers 0 (or the shell's own id); each type is created when it answers that type's id.
    Each type is stereo in and out with no parameters: the first passes audio through, the
    second inverts its polarity. */
namespace shell
{
    constexpr std::string_view shellName = "Shell Pair";
    constexpr std::int32_t shellUniqueId = std::int32_t (fourCharCode ("QShl"));

    struct Type
    {
        std::string_view name;
        std::int32_t uniqueId;
        float polarity;
    };

    constexpr std::array<Type, 2> types { {
        { "Shell Pass", std::int32_t (fourCharCode ("QSp1")), 1.0f },
        { "Shell Invert", std::int32_t (fourCharCode ("QSp2")), -1.0f },
    } };

    /** effGetVendorVersion of every type. */
    constexpr int vendorVersion = 1000;
} // namespace shell

/** The VST2 channel-level plug-ins (plain C): n inputs and n outputs, answering none of the
    host's pin or speaker queries, so a host shows one bus of n channels each way. Every
    sample of output channel k is levelOfChannel (k, mean absolute level of input channel k over
    the block). */
namespace channelLevels
{
    constexpr std::array<int, 4> channelCounts { 3, 4, 5, 6 };

    constexpr float levelOfChannel (int channel, float heard)
    {
        return 100.0f * float (channel + 1) + heard;
    }
} // namespace channelLevels

} // namespace fixtures
