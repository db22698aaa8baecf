#pragma once

#include "process/ChildProcessCoordinator.h"
#include "scanning/PluginLists.h"
#include "protocol/WorkerPipeMessages.h"
#include "support/Fixtures.h"
#include "support/TemporarySettings.h"
#include "support/WebSocketTestClient.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#if defined (__SANITIZE_ADDRESS__)
 #include <sanitizer/lsan_interface.h>
#endif
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

/*  End-to-end helpers: the real executable started as a worker through the program's own child
    launch, driven over its pipe by a test coordinator and over its WebSocket by a test client.
*/
namespace worker_test
{

using namespace std::chrono_literals;

constexpr const char* allowedOrigin = "http://localhost:3002";

/** 64 lower-case hexadecimal characters, as the host makes them. */
inline std::string makeToken (char fill = 'a')
{
    return std::string (64, fill);
}

/** A 32-byte signing-key seed of one repeated byte. */
inline std::string seedOf (char fill)
{
    return std::string (32, fill);
}

inline std::string base64Of (const std::string& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

/** The start-up message as the host writes it; an attribute left empty is left out. */
struct Startup
{
    std::string bufferSize = "128";
    std::string sampleRate = "48000";
    std::string bearerToken = makeToken();
    std::string seed = seedOf ('\x11');
    std::string architecture = "native";

    juce::String toXml() const
    {
        juce::XmlElement message ("WorkerSubprocess");

        const std::pair<const char*, std::string> attributes[] {
            { "bufferSize", bufferSize }, { "sampleRate", sampleRate }, { "bearerToken", bearerToken },
            { "deridoKeySeed", seed.empty() ? std::string() : base64Of (seed) }, { "architecture", architecture },
        };

        for (const auto& [name, value] : attributes)
            if (! value.empty())
                message.setAttribute (name, juce::String (value));

        return message.toString();
    }
};

/** The plug-in types of one file, scanned in this process with JUCE's own format. */
inline juce::Array<juce::PluginDescription> scanTypes (juce::AudioPluginFormat& format, const std::string& file)
{
    juce::OwnedArray<juce::PluginDescription> found;

    {
#if defined (__SANITIZE_ADDRESS__)
        // Some of Debian's plug-ins load their core library into a namespace of its own, with
        // its own C++ runtime, and unload it all when the scan is over: what that runtime made
        // for the core's static objects then looks leaked at exit. Not this process's memory.
        __lsan::ScopedDisabler notOurs;
#endif
        format.findAllTypesForFile (found, juce::String (file));
    }

    juce::Array<juce::PluginDescription> types;

    for (auto* type : found)
        types.add (*type);

    return types;
}

inline juce::Array<juce::PluginDescription> gainTypes();
inline juce::Array<juce::PluginDescription> mverbTypes();

constexpr const char* mverbPath = "/usr/lib/vst/MVerb-vst.so";
constexpr const char* nekobiPath = "/usr/lib/vst/Nekobi-vst.so";

/** A temporary configuration folder for the worker child (XDG_CONFIG_HOME is set in this
    process, which the child inherits) holding a settings file with the given plug-in lists, and
    a file that collects the child's standard output and error. */
class WorkerFolder
{
public:
    WorkerFolder()
    {
        char pattern[] = "/tmp/derido-worker-test-XXXXXX";
        root = ::mkdtemp (pattern);
        std::filesystem::create_directories (configFolder() / "Quorvel Derido");
        ::setenv ("XDG_CONFIG_HOME", configFolder().c_str(), 1);
    }

    ~WorkerFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all (root, ignored);
    }

    std::filesystem::path configFolder() const { return root / "config"; }
    std::filesystem::path settingsFile() const { return configFolder() / "Quorvel Derido" / "Quorvel Derido.settings"; }
    std::filesystem::path outputFile() const { return root / "worker-output.txt"; }

    /** Stores the lists under "pluginLists", one list per architecture name. */
    void storePluginLists (const std::map<std::string, juce::Array<juce::PluginDescription>>& typesByArchitecture) const
    {
        PluginListsByArchitecture lists;

        for (const auto& [architecture, types] : typesByArchitecture)
        {
            auto list = std::make_unique<PluginList>();

            for (const auto& type : types)
                list->addType (type);

            lists[architecture] = std::move (list);
        }

        const auto settings = support::openSettingsFile (juce::File (settingsFile().string()));
        const auto xml = createPluginListsXml (lists);
        settings->setValue (pluginListsSettingKey, xml.get());
        ASSERT_TRUE (settings->save());
    }

    /** Everything the workers started from this folder wrote. */
    std::string readOutput() const
    {
        std::ifstream stream (outputFile());
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    std::filesystem::path root;

private:
    // JUCE's message manager for the coordinator's pipe, shut down in order when the test ends.
    juce::ScopedJuceInitialiser_GUI juce;
};

/** The host side of one worker child: its pipe messages arrive on the pipe's thread and are
    kept in order. */
class WorkerCoordinator final
{
public:
    WorkerCoordinator()
        : child ({ [this] (const juce::MemoryBlock& block) { handleMessageFromWorker (block); }, [this] { connectionLost = true; } })
    {
    }

    struct Message
    {
        std::string tag;
        std::map<std::string, std::string> attributes;
        std::string text;
    };

    /** Also waits for the worker to end. A worker still ending when its test takes down the
        test's display would lose its X connection there, and Xlib would then end the process
        from a plug-in's own message thread, with the other threads still running. */
    ~WorkerCoordinator()
    {
        const auto watch = getChildExitWatch();
        killWorkerProcess();

        if (watch != nullptr && ! watch->waitForEnd (endTimeoutMs))
        {
            ADD_FAILURE() << "the worker did not end within " << endTimeoutMs << " ms of being told to";
            watch->sendSignal (SIGKILL);
            watch->waitForEnd (-1);
        }
    }

    /** Starts the executable as a worker, its output going to the folder's output file. */
    bool launch (const WorkerFolder& folder, const juce::String& architecture = "native")
    {
        std::fflush (stdout);
        std::fflush (stderr);
        const int output = ::open (folder.outputFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int savedOut = ::dup (STDOUT_FILENO), savedErr = ::dup (STDERR_FILENO);
        ::dup2 (output, STDOUT_FILENO);
        ::dup2 (output, STDERR_FILENO);

        const bool launched = launch (juce::File (DERIDO_EXECUTABLE), architecture);

        ::dup2 (savedOut, STDOUT_FILENO);
        ::dup2 (savedErr, STDERR_FILENO);
        ::close (savedOut);
        ::close (savedErr);
        ::close (output);
        return launched;
    }

    /** Starts an executable as a worker on this process's own output. */
    bool launch (const juce::File& executable, const juce::String& architecture = "native")
    {
        return child.launchWorkerProcess (executable, WorkerPipeMessages::workerCommandLineId, WorkerPipeMessages::pingTimeoutMs, architecture);
    }

    bool sendText (const juce::String& text)
    {
        return child.sendMessageToWorker (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const { return child.getChildExitWatch(); }
    void killWorkerProcess() { child.killWorkerProcess(); }

    bool send (const juce::XmlElement& message) { return sendText (message.toString()); }
    bool send (const Startup& startup) { return sendText (startup.toXml()); }

    /** The next message with the tag that was not taken yet; nothing on time-out. */
    std::optional<Message> take (const std::string& tag, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock (mutex);
        std::optional<Message> found;

        arrived.wait_for (lock, timeout, [&]
        {
            for (auto it = messages.begin(); it != messages.end(); ++it)
                if (it->tag == tag)
                {
                    found = *it;
                    messages.erase (it);
                    return true;
                }

            return false;
        });

        return found;
    }

    /** Every message not taken yet. */
    std::vector<Message> pending()
    {
        const std::lock_guard lock (mutex);
        return { messages.begin(), messages.end() };
    }

    /** The port of "WorkerSubprocessStarted"; nothing on time-out. */
    std::optional<int> waitForPort (std::chrono::milliseconds timeout = 20s)
    {
        const auto started = take ("WorkerSubprocessStarted", timeout);

        if (! started.has_value())
            return std::nullopt;

        return std::stoi (started->attributes.at ("port"));
    }

    /** The child's exit status, once it has ended; nothing on time-out or for a signal. */
    std::optional<int> waitForExit (std::chrono::milliseconds timeout = 20s)
    {
        const auto watch = getChildExitWatch();

        if (watch == nullptr)
            return std::nullopt;

        const auto end = watch->waitForEnd (static_cast<int> (timeout.count()));

        if (! end.has_value() || ! end->exitedNormally())
            return std::nullopt;

        return end->exitStatus;
    }

    bool hasExited() const
    {
        const auto watch = getChildExitWatch();
        return watch != nullptr && watch->hasEnded();
    }

    int getProcessId() const
    {
        const auto watch = getChildExitWatch();
        return watch != nullptr ? watch->getProcessId() : 0;
    }

    std::atomic<bool> connectionLost { false };

private:
    // A worker told to quit stops its server within a few seconds even when a plug-in is stuck.
    static constexpr int endTimeoutMs = 30000;

    void handleMessageFromWorker (const juce::MemoryBlock& block)
    {
        Message message;
        message.text = block.toString().toStdString();

        if (auto element = juce::parseXML (block.toString()))
        {
            message.tag = element->getTagName().toStdString();

            for (int i = 0; i < element->getNumAttributes(); ++i)
                message.attributes[element->getAttributeName (i).toStdString()] = element->getAttributeValue (i).toStdString();
        }

        {
            const std::lock_guard lock (mutex);
            messages.push_back (std::move (message));
        }

        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<Message> messages;
    ChildProcessCoordinator child;
};

/** The scheduling policy (SCHED_OTHER 0, SCHED_RR 2, ...) of a process's thread of the given
    name (cut to 15 characters, as Linux keeps it), from /proc; nothing when there is none. */
inline std::optional<int> threadPolicy (int processId, const std::string& threadName)
{
    std::error_code error;

    for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (processId) + "/task", error))
    {
        std::ifstream commFile (task.path() / "comm");
        std::string name;
        std::getline (commFile, name);

        if (name != threadName.substr (0, 15))
            continue;

        std::ifstream statFile (task.path() / "stat");
        const std::string stat ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
        std::istringstream fields (stat.substr (stat.rfind (')') + 2));
        std::string field;

        // The policy is field 41; the fields after the name start at field 3.
        for (int number = 3; fields >> field; ++number)
            if (number == 41)
                return std::stoi (field);
    }

    return std::nullopt;
}

/** The scheduling policy of a process's "Websocket thread". */
inline std::optional<int> serverThreadPolicy (int processId)
{
    return threadPolicy (processId, "Websocket thread");
}

/** A page's connection to a worker: the allowed origin and the token as subprotocols. */
inline std::unique_ptr<support::WebSocketTestClient> connectPage (int port, const std::string& token = makeToken())
{
    support::WebSocketTestClient::Options options;
    options.origin = allowedOrigin;
    options.subprotocol = "access_token, " + token;
    return std::make_unique<support::WebSocketTestClient> (port, options);
}

/** A worker child that has started its server: launched, given its start-up message, and
    listening on port. */
struct StartedWorker
{
    WorkerCoordinator coordinator;
    int port = 0;

    /** Launches the worker, sends it the messages given to come before its start-up, then the
        start-up, and waits for its port. The worker handles its pipe's messages in order. */
    bool start (const WorkerFolder& folder, const Startup& startup = {}, const std::vector<const juce::XmlElement*>& beforeStartup = {})
    {
        if (! coordinator.launch (folder))
            return false;

        for (const auto* message : beforeStartup)
            if (! coordinator.send (*message))
                return false;

        if (! coordinator.send (startup))
            return false;

        const auto reported = coordinator.waitForPort();
        port = reported.value_or (0);
        return reported.has_value();
    }
};

inline juce::Array<juce::PluginDescription> gainTypes()
{
    juce::VST3PluginFormat format;
    return scanTypes (format, fixtures::gainVst3().string());
}

inline juce::Array<juce::PluginDescription> mverbTypes()
{
    juce::VSTPluginFormat format;
    return scanTypes (format, mverbPath);
}

} // namespace worker_test
