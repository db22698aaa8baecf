// A scanner child for the tests of the host side of scanning. It speaks the scanner's pipe
// protocol through juce::ChildProcessWorker, as the real scanner child does, and answers each
// request according to the file name of the file or identifier it names:
//   "foreign.so"          one type of this file and one of "/elsewhere/Foreign.so"
//   "huge.so"             a reply larger than the host reads
//   "not-xml.so"          a reply that is no XML
//   "unsafe-xml.so"       a reply on which the framework's XML reader would loop for ever
//   "answer-then-exit.so" one type, then the process ends
//   "exit-soon.so"        one type, and 200 ms later the process ends, as if a thread of the
//                         plug-in crashed it after its scan
//   "exit.so"             the process ends without a reply
//   "slow-<ms>.so"        one type, after waiting <ms> milliseconds
//   anything else         one type named after the file
// A kill message or a lost pipe ends it at once with status 0.

#include "process/FastExit.h"
#include "support/TestChildMain.h"
#include "scanning/ScanMessages.h"
#include "scanning/ScannerSuperprocess.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

namespace
{
class FakeScanner final : public juce::ChildProcessWorker
{
public:
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        const auto request = readScanRequest (message);
        const auto fileName = juce::File (request.fileOrIdentifier).getFileNameWithoutExtension();

        if (fileName == "exit")
            fastExit();

        if (fileName == "huge")
        {
            juce::MemoryBlock reply (maxScanReplyBytes + 1, true);
            sendMessageToCoordinator (reply);
            return;
        }

        if (fileName == "not-xml")
        {
            sendMessageToCoordinator (juce::MemoryBlock ("garbage", 7));
            return;
        }

        if (fileName == "unsafe-xml")
        {
            const juce::String reply ("<PluginList><PLUGIN name=\"x\"/>text<?pi?>more</PluginList>");
            sendMessageToCoordinator (juce::MemoryBlock (reply.toRawUTF8(), reply.getNumBytesAsUTF8()));
            return;
        }

        if (fileName.startsWith ("slow-"))
            std::this_thread::sleep_for (std::chrono::milliseconds (fileName.fromFirstOccurrenceOf ("-", false, false).getIntValue()));

        juce::OwnedArray<juce::PluginDescription> types;
        types.add (describe (request, request.fileOrIdentifier, fileName));

        if (fileName == "foreign")
            types.add (describe (request, "/elsewhere/Foreign.so", "Foreign"));

        sendMessageToCoordinator (writeScanReply (types));

        if (fileName == "answer-then-exit")
            fastExit();

        if (fileName == "exit-soon")
            std::thread ([] { std::this_thread::sleep_for (std::chrono::milliseconds (200)); fastExit(); }).detach();
    }

    void handleConnectionLost() override { fastExit(); }

private:
    static juce::PluginDescription* describe (const ScanRequest& request, const juce::String& file, const juce::String& name)
    {
        auto* type = new juce::PluginDescription();
        type->name = name;
        type->pluginFormatName = request.formatName;
        type->fileOrIdentifier = file;
        type->manufacturerName = "Fake";
        return type;
    }
};
} // namespace

int main (int argc, char* argv[])
{
    return runTestChild<FakeScanner> (argc, argv, scannerCommandLineId);
}
