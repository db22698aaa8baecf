#include "PageSession.h"

#include "allocation-counter/ThreadAllocationCounts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

/*  The worker's real-time thread over a real loopback connection: once warmed up, a block costs
    no heap call there at all, from the socket read through the plug-in to the reply's write.
    The worker runs with a counter library preloaded that counts the heap calls of its
    "Websocket thread" into a file this test reads; the plug-in is a VST2 gain of our own that
    allocates nothing itself, so every call counted is the worker's.
*/
namespace worker_test
{
namespace
{

#if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__) || ! defined (DERIDO_ALLOCATION_COUNTER_LIBRARY)
constexpr bool canCount = false;
constexpr const char* counterLibrary = "";
#else
constexpr bool canCount = true;
constexpr const char* counterLibrary = DERIDO_ALLOCATION_COUNTER_LIBRARY;
#endif

/** The counts of the worker's server thread, shared with the counter library in the worker. */
class ServerThreadAllocations
{
public:
    explicit ServerThreadAllocations (const std::filesystem::path& file)
    {
        const int descriptor = ::open (file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

        if (descriptor < 0 || ::ftruncate (descriptor, sizeof (ThreadAllocationCounts)) != 0)
            throw std::runtime_error ("the counts file could not be made");

        auto* memory = ::mmap (nullptr, sizeof (ThreadAllocationCounts), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        ::close (descriptor);

        if (memory == MAP_FAILED)
            throw std::runtime_error ("the counts file could not be mapped");

        counts = static_cast<ThreadAllocationCounts*> (memory);
        ::setenv ("LD_PRELOAD", counterLibrary, 1);
        ::setenv (DERIDO_ALLOCATION_COUNTS_FILE, file.c_str(), 1);
        ::setenv (DERIDO_ALLOCATION_COUNTED_THREAD, "Websocket thread", 1);
    }

    ~ServerThreadAllocations()
    {
        stopPreloading();
        ::munmap (counts, sizeof (ThreadAllocationCounts));
    }

    /** Children started from now on run without the counter. */
    void stopPreloading()
    {
        ::unsetenv ("LD_PRELOAD");
        ::unsetenv (DERIDO_ALLOCATION_COUNTS_FILE);
        ::unsetenv (DERIDO_ALLOCATION_COUNTED_THREAD);
    }

    std::uint64_t countedThreads() const { return read (counts->countedThreads); }

    /** Allocations and releases together. */
    std::uint64_t heapCalls() const { return read (counts->allocations) + read (counts->releases); }

    /** From now on the worker writes the stack of each counted call to its output. */
    void reportStacks() { std::atomic_ref (counts->reportStacks).store (1); }

private:
    static std::uint64_t read (std::uint64_t& counter) { return std::atomic_ref (counter).load(); }

    ThreadAllocationCounts* counts = nullptr;
};

/** Notes on and off, and the gain automated in steps of 16 samples; the last step is the same
    in every block, so the plug-in's parameter ends each block where it started. */
Block midiAndAutomationBlock (std::uint32_t tag)
{
    auto block = plainBlock (tag);
    block.stride = 16;
    block.midi = { { 0, { 0x90, 60, 100 } }, { 37, { 0xB0, 7, 64 } }, { 127, { 0x80, 60, 0 } } };
    block.automations.push_back ({ 0, { { 0, 0.25f }, { 3, 0.75f }, { 5, 0.5f }, { 7, 1.0f } } });
    return block;
}

TEST (WorkerServerThreadAllocation, WarmedUpBlocksCostTheServerThreadNoHeapCallOverARealConnection)
{
    if (! canCount)
        GTEST_SKIP() << "the counter library replaces malloc, which a sanitizer's runtime owns";

    WorkerFolder folder;
    juce::VSTPluginFormat format;
    folder.storePluginLists ({ { "native", scanTypes (format, fixtures::quietGainVst2().string()) } });

    ServerThreadAllocations allocations (folder.root / "allocation-counts");
    StartedWorker worker;
    const bool started = worker.start (folder);
    allocations.stopPreloading();
    ASSERT_TRUE (started) << folder.readOutput();
    ASSERT_EQ (allocations.countedThreads(), 1u) << "the counter did not find the server thread";

    PageSession page (worker.port);
    ASSERT_EQ (page.instantiate (fixtures::quietGainVst2().string()), R"({"event":"loaded"})") << folder.readOutput();

    const auto plain = plainBlock (1);
    const auto withMidiAndAutomation = midiAndAutomationBlock (2);
    const auto processBoth = [&]
    {
        const auto plainReply = page.process (plain);
        ASSERT_TRUE (PageSession::hasGain (plainReply, plain, 1.0f));

        const auto reply = page.process (withMidiAndAutomation);
        ASSERT_EQ (reply.midi.size(), withMidiAndAutomation.midi.size()) << "the plug-in passes MIDI through";
        EXPECT_FLOAT_EQ (reply.left[127], withMidiAndAutomation.left[127]) << "the last step sets the gain to 1";
        EXPECT_FLOAT_EQ (reply.left[0], 0.25f * withMidiAndAutomation.left[0]);
    };

    // The page takes the plug-in's state at once, well before the first periodic save: the
    // fixture's state never changes, so no state event (sent from the message thread through
    // the loop) comes after this one.
    page.saveState();

    // Warm-up: buffers reach their sizes.
    for (int i = 0; i < 400; ++i)
        processBoth();

    const auto beforeBlocks = allocations.heapCalls();
    ASSERT_GT (beforeBlocks, 0u) << "the counter saw nothing of the server thread's start";
    allocations.reportStacks();

    for (int i = 0; i < 500; ++i)
        processBoth();

    EXPECT_EQ (allocations.heapCalls() - beforeBlocks, 0u) << "heap calls on the server thread in 1000 blocks; its stacks:\n"
                                                          << folder.readOutput().substr (0, 20000);
    EXPECT_TRUE (page.savedStates.empty()) << "a state event came after the page took the state";
}

} // namespace
} // namespace worker_test
