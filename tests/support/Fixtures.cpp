/*
 * Builds each fixture's path by joining the plug-ins folder with the kind's own sub-folder and
 * file name. Nothing here checks that a file exists; a test that needs one learns it only when a
 * scan or load fails.
 */
#include "support/Fixtures.h"

#include <string>

namespace fixtures
{

std::filesystem::path pluginsFolder()
{
    // The folder is a macro the build defines; the result is used as given, absolute or relative.
    return DERIDO_FIXTURE_PLUGINS_DIR;
}

std::filesystem::path gainVst3()         { return pluginsFolder() / "vst3" / "Gain.vst3"; }
std::filesystem::path gainLatencyVst3()  { return pluginsFolder() / "vst3-latency" / "GainLatency.vst3"; }
std::filesystem::path gainCrashVst3()    { return pluginsFolder() / "vst3-crash" / "GainCrash.vst3"; }
std::filesystem::path gainHangVst3()     { return pluginsFolder() / "vst3-hang" / "GainHang.vst3"; }
std::filesystem::path gainProcessHangVst3() { return pluginsFolder() / "vst3-process-hang" / "GainProcessHang.vst3"; }
std::filesystem::path shellPairVst2()    { return pluginsFolder() / "vst" / "ShellPair.so"; }
std::filesystem::path openRateVst2()     { return pluginsFolder() / "vst-open-rate" / "OpenRate.so"; }
std::filesystem::path channelLevelsVst2 (int numChannels)
{
    // For example channelLevelsVst2 (4) gives vst-channels/ChannelLevels4.so. The count is not
    // checked, so a count outside 3 to 6 gives a path to a file the fixtures lack.
    return pluginsFolder() / "vst-channels" / ("ChannelLevels" + std::to_string (numChannels) + ".so");
}

std::filesystem::path sidechainImposerVst2() { return pluginsFolder() / "vst-sidechain" / "SidechainImposer.so"; }
std::filesystem::path quietGainVst2()    { return pluginsFolder() / "vst-quiet-gain" / "QuietGain.so"; }
std::filesystem::path crashVst2()        { return pluginsFolder() / "vst-crash" / "Crash.so"; }
std::filesystem::path hangVst2()         { return pluginsFolder() / "vst-hang" / "Hang.so"; }
std::filesystem::path trapVst2()         { return pluginsFolder() / "vst-trap" / "Trap.so"; }
std::filesystem::path noEntryVst2()      { return pluginsFolder() / "vst-invalid" / "NoEntry.so"; }
std::filesystem::path notALibraryVst2()  { return pluginsFolder() / "vst-invalid" / "NotALibrary.so"; }

} // namespace fixtures
