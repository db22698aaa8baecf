// A child process for the launch tests. It talks to its parent through juce::ChildProcessWorker,
// exactly as the scanner and worker children do, and answers these messages:
//   "segv" / "abort"  raise the signal, as a crashing plug-in would
//   "quit"            ends the process with fastExit
//   "descriptors"     replies with the targets of every descriptor the process has open
//   anything else     is sent back unchanged
// A kill message or a lost pipe ends it with fastExit (status 0), as a scanner child does.

#include "process/FastExit.h"
#include "support/TestChildMain.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <cstdlib>

namespace
{
juce::String describeOpenDescriptors()
{
    juce::StringArray lines;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/fd"), false, "*",
                                                             juce::File::findFilesAndDirectories))
        lines.add (entry.getFile().getFileName() + " " + entry.getFile().getLinkedTarget().getFullPathName());

    return lines.joinIntoString ("\n");
}

class EchoWorker final : public juce::ChildProcessWorker
{
public:
    void handleMessageFromCoordinator (const juce::MemoryBlock& message) override
    {
        const auto text = message.toString();

        if (text == "segv")
            std::raise (SIGSEGV);
        else if (text == "abort")
            std::abort();
        else if (text == "quit")
            fastExit();
        else if (text == "descriptors")
            reply (describeOpenDescriptors());
        else
            sendMessageToCoordinator (message);
    }

    void handleConnectionLost() override { fastExit(); }

private:
    void reply (const juce::String& text)
    {
        sendMessageToCoordinator (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
};
} // namespace

int main (int argc, char* argv[])
{
    return runTestChild<EchoWorker> (argc, argv, "quorvelbridgeworker");
}
