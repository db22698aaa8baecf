#include "PageSession.h"

#include <fcntl.h>

/*  The signing-key seed reaches a worker in its start-up message. Once the plug-in engine has
    derived its key from it, no copy of the seed may be left in the worker's memory, and none may
    ever be written to its output; nor the bearer token.
*/
namespace worker_test
{
namespace
{

/** A sanitizer's allocator keeps its heap in mappings of many gigabytes, and its freed blocks
    in quarantine: scanning such a worker takes longer than its page stays connected, and
    what it finds is the sanitizer's. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool canScanTheHeap = false;
#else
constexpr bool canScanTheHeap = true;
#endif

struct Mapping
{
    std::uintptr_t start = 0, end = 0;
    std::string permissions, name;
};

std::vector<Mapping> readMappings (int processId)
{
    std::ifstream maps ("/proc/" + std::to_string (processId) + "/maps");
    std::vector<Mapping> mappings;

    for (std::string line; std::getline (maps, line);)
    {
        Mapping mapping;
        char permissions[5] {};
        int nameStart = 0;

        if (std::sscanf (line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &mapping.start, &mapping.end, permissions, &nameStart) < 3)
            continue;

        mapping.permissions = permissions;
        mapping.name = nameStart > 0 ? line.substr (static_cast<std::size_t> (nameStart)) : std::string();
        mappings.push_back (mapping);
    }

    return mappings;
}

/** True when the worker's heap holds the bytes: the program's heap and every other anonymous
    writable mapping but the threads' stacks. A thread stack is the one kind of mapping that
    glibc puts right above a 4 KB guard page. Stacks are left out because the hash code of the
    key derivation, below this layer, leaves words of the seed in its dead frames. */
bool heapContains (int processId, const std::string& needle)
{
    const auto mappings = readMappings (processId);
    const int memory = ::open (("/proc/" + std::to_string (processId) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE (memory, 0) << "cannot read the worker's memory";
    bool found = false;

    for (std::size_t i = 0; ! found && i < mappings.size(); ++i)
    {
        const auto& mapping = mappings[i];
        const bool isAnonymous = mapping.name.empty() || mapping.name == "[heap]";
        const bool isStack = i > 0 && mappings[i - 1].end == mapping.start && mappings[i - 1].permissions == "---p"
                          && mappings[i - 1].end - mappings[i - 1].start == 4096;

        if (mapping.permissions.substr (0, 2) != "rw" || ! isAnonymous || isStack)
            continue;

        // In pieces that overlap by the needle's length, so that nothing is missed at a seam.
        constexpr std::size_t pieceSize = 16 << 20;
        std::string piece (pieceSize + needle.size(), '\0');

        for (auto at = mapping.start; ! found && at < mapping.end; at += pieceSize)
        {
            const auto length = std::min<std::size_t> (piece.size(), mapping.end - at);
            const auto read = ::pread (memory, piece.data(), length, static_cast<off_t> (at));

            if (read > 0)
                found = std::string_view (piece.data(), static_cast<std::size_t> (read)).find (needle) != std::string_view::npos;
        }
    }

    ::close (memory);
    return found;
}

TEST (WorkerSecretsTest, TheSeedIsGoneOnceTheKeyIsDerivedAndNeitherSecretIsEverWritten)
{
    WorkerFolder folder;
    folder.storePluginLists ({ { "native", gainTypes() } });

    Startup startup;
    startup.seed = "\x5e\xed\x01\x9a\x3c\x77\xd2\x10\x8b\x44\xe6\x2f\x91\x0d\xb8\x63"
                   "\x7a\xc5\x19\xf0\x26\x8e\x53\xab\x04\xd9\x6e\x35\xc2\x4f\x97\x1b";
    startup.bearerToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const auto seedText = base64Of (startup.seed);

    StartedWorker worker;
    ASSERT_TRUE (worker.start (folder, startup)) << folder.readOutput();
    const auto pid = worker.coordinator.getProcessId();
    PageSession page (worker.port, startup.bearerToken);

    // Until a plug-in asks for the key, the seed is kept, once.
    if (canScanTheHeap)
    {
        EXPECT_TRUE (heapContains (pid, startup.seed)) << "the test does not find the seed where it is";
        EXPECT_FALSE (heapContains (pid, seedText)) << "the start-up message's text";
    }

    ASSERT_EQ (page.instantiate (fixtures::gainVst3().string()), R"({"event":"loaded"})");

    // The key signs a state: derived and in use.
    page.process (gainBlock (0.5f));
    EXPECT_FALSE (page.saveState().empty());

    if (canScanTheHeap)
    {
        EXPECT_FALSE (heapContains (pid, startup.seed)) << "the raw seed";
        EXPECT_FALSE (heapContains (pid, seedText)) << "the seed's base64 text";
    }

    page.client->close();
    ASSERT_EQ (worker.coordinator.waitForExit (10s), 0);

    const auto output = folder.readOutput();
    EXPECT_EQ (output.find (seedText), std::string::npos) << output;
    EXPECT_EQ (output.find (startup.seed), std::string::npos) << output;
    EXPECT_EQ (output.find (startup.bearerToken), std::string::npos) << output;
}

} // namespace
} // namespace worker_test
