#pragma once

#include "process/ChildPipeFolder.h"
#include "scanning/PluginScannerThread.h"
#include "support/ChildProcesses.h"
#include "support/MessageLoop.h"
#include "support/TemporaryFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace scantest
{

/** The real program, started as a scanner child. */
inline ScannerChildOptions realScanner (std::chrono::milliseconds timeLimit = std::chrono::seconds (10),
                                        std::shared_ptr<ScannerChildLimit> childLimit = nullptr)
{
    return { juce::File (DERIDO_EXECUTABLE), timeLimit, std::move (childLimit) };
}

/** One scan thread, as a scan job has, on which a test runs its questions while the test's
    own (message) thread dispatches messages: the host side of a child's pipe reports a lost
    child through the message thread. Every question runs on the same thread, which is joined
    at the end. */
class PoolThread
{
public:
    PoolThread() : thread ([this] { serve(); }) {}

    ~PoolThread()
    {
        {
            const std::lock_guard lock (mutex);
            quitting = true;
        }

        condition.notify_all();
        thread.join();
    }

    template <typename Function>
    auto run (Function&& function)
    {
        std::atomic<bool> done { false };
        std::invoke_result_t<Function> result {};

        {
            const std::lock_guard lock (mutex);
            task = [&]
            {
                result = function();
                done = true;
            };
        }

        condition.notify_all();

        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        return result;
    }

private:
    void serve()
    {
        std::unique_lock lock (mutex);

        for (;;)
        {
            condition.wait (lock, [this] { return quitting || task != nullptr; });

            if (task == nullptr)
                return;

            auto next = std::move (task);
            task = nullptr;
            lock.unlock();
            next();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> task;
    bool quitting = false;
    std::thread thread;
};

inline std::vector<int> scannerChildrenOfThisProcess()
{
    return support::findChildProcesses (getpid(), std::string ("--") + scannerCommandLineId + ":");
}

/** True once every scanner child of this process has opened its end of its pipe, which it keeps
    open while connected; false while there is none, or one is still starting. A child of a
    sanitizer build on a busy machine takes seconds to get there. */
inline bool allScannerChildrenHaveConnected()
{
    const auto children = scannerChildrenOfThisProcess();

    const auto hasOpenedItsPipe = [] (int pid)
    {
        const auto pipeFolders = std::string (ChildPipeFolder::parentFolder) + "/" + ChildPipeFolder::namePrefix;
        std::error_code error;

        // A child may end during the listing: nothing here throws.
        for (std::filesystem::directory_iterator entry ("/proc/" + std::to_string (pid) + "/fd", error), end;
             ! error && entry != end; entry.increment (error))
            if (std::filesystem::read_symlink (entry->path(), error).string().rfind (pipeFolders, 0) == 0)
                return true;

        return false;
    };

    return ! children.empty() && std::all_of (children.begin(), children.end(), hasOpenedItsPipe);
}

inline bool waitUntilNoScannerChildren (std::chrono::milliseconds timeout = std::chrono::seconds (10))
{
    return support::waitUntilNoChildProcesses (getpid(), std::string ("--") + scannerCommandLineId + ":", timeout);
}

/** A fresh folder under the system's temporary directory, removed afterwards, into which a test
    copies the fixture plug-ins it wants scanned, under the names it chooses. */
class PluginFolder
{
public:
    /** Copies a fixture file or bundle to <root>/<subFolder>/<name> and returns its full path. */
    std::string add (const std::filesystem::path& fixture, const std::string& subFolder, const std::string& name)
    {
        return root.add (fixture, std::filesystem::path (subFolder) / name);
    }

    juce::String folder (const std::string& subFolder) const { return (root.path() / subFolder).string(); }

private:
    const support::TemporaryFolder root { "derido-scan-test" };
};

/** What one scan reported through its three callbacks. */
class ScanRecorder
{
public:
    struct Outcome
    {
        std::optional<PluginListXmlByArchitecture> result;
        std::optional<std::string> error;
        std::vector<std::string> progress;
        int endings = 0;
    };

    std::unique_ptr<PluginScannerThread> makeThread (PluginListXmlByArchitecture previousLists,
                                                     SearchPathsByFormat searchPaths,
                                                     std::list<std::string> architectures,
                                                     ScannerChildOptions options)
    {
        return std::make_unique<PluginScannerThread> (
            std::move (previousLists),
            std::move (searchPaths),
            std::move (architectures),
            PluginScannerThread::Callbacks {
                .onProgress = [this] (std::string_view name)
                {
                    const std::lock_guard lock (mutex);
                    outcome.progress.emplace_back (name);
                },
                .onFinished = [this] (PluginListXmlByArchitecture result)
                {
                    const std::lock_guard lock (mutex);
                    outcome.result = std::move (result);
                    ++outcome.endings;
                },
                .onError = [this] (std::string_view error)
                {
                    const std::lock_guard lock (mutex);
                    outcome.error = std::string (error);
                    ++outcome.endings;
                },
            },
            std::move (options));
    }

    /** Waits for the scan's ending, dispatching messages meanwhile (lost children are reported
        through the message thread); the outcome so far when it does not come in time. */
    Outcome& waitForEnding (std::chrono::seconds timeout = std::chrono::seconds (300))
    {
        support::runMessageLoopUntil ([this]
        {
            const std::lock_guard lock (mutex);
            return outcome.endings > 0;
        }, timeout);

        const std::lock_guard lock (mutex);
        return outcome;
    }

    Outcome& get()
    {
        const std::lock_guard lock (mutex);
        return outcome;
    }

private:
    std::mutex mutex;
    Outcome outcome;
};

/** A list read back from a scan's result. */
inline std::unique_ptr<PluginList> readList (const PluginListXmlByArchitecture& result, const std::string& architecture)
{
    auto list = std::make_unique<PluginList>();

    if (const auto entry = result.find (architecture); entry != result.end() && entry->second != nullptr)
        list->recreateFromXml (*entry->second);

    return list;
}

/** "<fileOrIdentifier>|<name>" of every type, sorted. */
inline std::set<std::string> typesOf (const PluginList& list)
{
    std::set<std::string> types;

    for (auto& type : list.getTypes())
        types.insert ((type.fileOrIdentifier + "|" + type.name).toStdString());

    return types;
}

inline std::set<std::string> blacklistOf (const PluginList& list)
{
    std::set<std::string> entries;

    for (auto& entry : list.getBlacklistedFiles())
        entries.insert (entry.toStdString());

    return entries;
}

/** The process ids named by the scanner children's "findAllTypesForFile (pid N) <file> ..."
    lines for one file, in the order written. */
inline std::vector<std::string> scannerPidsFor (const std::string& output, const std::string& file)
{
    std::vector<std::string> pids;
    const std::regex line (R"(findAllTypesForFile \(pid (\d+)\) (.*) has \d+ types \(in [0-9.e+-]+ ms\))");

    for (std::sregex_iterator match (output.begin(), output.end(), line), end; match != end; ++match)
        if ((*match)[2] == file)
            pids.push_back ((*match)[1]);

    return pids;
}

/** True when the shared library exports one of the entry points a VST2 host looks for
    ("VSTPluginMain", "main"), read from its dynamic symbol table without loading it. */
inline bool exportsVst2EntryPoint (const std::string& path)
{
    std::ifstream stream (path, std::ios::binary);
    const std::string bytes ((std::istreambuf_iterator<char> (stream)), std::istreambuf_iterator<char>());

    if (bytes.size() < sizeof (Elf64_Ehdr) || bytes.compare (0, SELFMAG, ELFMAG) != 0 || bytes[EI_CLASS] != ELFCLASS64)
        return false;

    const auto* header = reinterpret_cast<const Elf64_Ehdr*> (bytes.data());
    const auto section = [&] (std::size_t index) -> const Elf64_Shdr*
    {
        const auto offset = header->e_shoff + index * sizeof (Elf64_Shdr);
        return offset + sizeof (Elf64_Shdr) <= bytes.size() ? reinterpret_cast<const Elf64_Shdr*> (bytes.data() + offset) : nullptr;
    };

    for (std::size_t i = 0; i < header->e_shnum; ++i)
    {
        const auto* symbols = section (i);

        if (symbols == nullptr || symbols->sh_type != SHT_DYNSYM || symbols->sh_offset + symbols->sh_size > bytes.size())
            continue;

        const auto* strings = section (symbols->sh_link);

        if (strings == nullptr || strings->sh_offset + strings->sh_size > bytes.size())
            return false;

        for (std::size_t at = 0; at + sizeof (Elf64_Sym) <= symbols->sh_size; at += sizeof (Elf64_Sym))
        {
            const auto* symbol = reinterpret_cast<const Elf64_Sym*> (bytes.data() + symbols->sh_offset + at);

            if (symbol->st_shndx == SHN_UNDEF || symbol->st_name >= strings->sh_size)
                continue;

            const std::string name (bytes.c_str() + strings->sh_offset + symbol->st_name);

            if (name == "VSTPluginMain" || name == "main")
                return true;
        }
    }

    return false;
}

inline int countLines (const std::string& output, const std::string& text)
{
    int count = 0;

    for (auto at = output.find (text); at != std::string::npos; at = output.find (text, at + 1))
        ++count;

    return count;
}

} // namespace scantest
