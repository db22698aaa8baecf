#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "RecordingPlugin.h"
#include "support/Fixtures.h"
#include "support/MessageLoop.h"
#include "worker/engine/ConnectionWorker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

/*  A ConnectionWorker with every callback recorded, on a JUCE message thread that is the test's
    own thread: the test pumps the message loop while it waits for what the engine does.
*/
namespace engine_test
{

/** A 32-byte signing-key seed of one repeated byte. */
inline std::string seedOf (char fill)
{
    return std::string (32, fill);
}

inline std::string ownSeed()
{
    return seedOf ('\x11');
}

/** Pumps the message loop until the condition holds or the time is up; true when it held.
    The engine's tests allow 10 s by default. */
inline bool runMessageLoopUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (10))
{
    return support::runMessageLoopUntil (condition, limit, std::chrono::milliseconds (5));
}

inline void runMessageLoopFor (std::chrono::milliseconds duration)
{
    runMessageLoopUntil ([] { return false; }, duration);
}

/** Everything the engine reported, in order. Callbacks from other threads are serialised. */
struct EngineEvents
{
    int loaded = 0;
    std::chrono::steady_clock::time_point loadedAt;   // when the engine reported the load
    std::vector<std::string> errors;
    std::vector<std::pair<std::string, bool>> savedStates;   // blob, periodic
    std::vector<ParameterDescription> gestures;
    std::vector<KeyDescription> keys;
    int windowClosed = 0;
    std::vector<std::pair<int, int>> windowMoves;
    std::vector<std::string> trustQueries;
    std::vector<int> latencies;
    int notForeground = 0;
};

class EngineHarness
{
public:
    using FormatsSetup = ConnectionWorker::PluginFormatsSetup;

    EngineHarness (juce::PluginDescription description, FormatsSetup formats, int bufferSize = 128, int sampleRate = 48000,
                   const std::string& seed = ownSeed())
    {
        ConnectionWorker::Callbacks callbacks;
        callbacks.onLoaded = [this] { record ([] (auto& e) { ++e.loaded; e.loadedAt = std::chrono::steady_clock::now(); }); };
        callbacks.onError = [this] (const std::string& text) { record ([&] (auto& e) { e.errors.push_back (text); }); };
        callbacks.onStateSaved = [this] (const std::string_view& blob, bool periodic) { record ([&] (auto& e) { e.savedStates.emplace_back (std::string (blob), periodic); }); };
        callbacks.onParameterGestureBegin = [this] (const ParameterDescription& parameter) { record ([&] (auto& e) { e.gestures.push_back (parameter); }); };
        callbacks.onKey = [this] (const KeyDescription& key) { record ([&] (auto& e) { e.keys.push_back (key); }); };
        callbacks.onWindowClosed = [this] { record ([] (auto& e) { ++e.windowClosed; }); };
        callbacks.onWindowMoved = [this] (std::pair<int, int> position) { record ([&] (auto& e) { e.windowMoves.push_back (position); }); };
        callbacks.onTrustQuery = [this] (const std::string_view& key) { record ([&] (auto& e) { e.trustQueries.emplace_back (key); }); };
        callbacks.onLatencyChanged = [this] (int samples) { record ([&] (auto& e) { e.latencies.push_back (samples); }); };
        callbacks.onForegroundChanged = [this] (bool isInFront) { record ([&] (auto& e) { e.notForeground += isInFront ? 0 : 1; }); };
        callbacks.onKeyboardEnabledRequest = [] (bool) {};

        worker = std::make_unique<ConnectionWorker> (description, bufferSize, sampleRate, seed, std::move (callbacks), std::move (formats));
    }

    ~EngineHarness()
    {
        worker.reset();
    }

    /** A harness around the recording fake plug-in. */
    static std::unique_ptr<EngineHarness> recording (recording::Setup setup = {}, int bufferSize = 128, int sampleRate = 48000)
    {
        return std::make_unique<EngineHarness> (recording::RecordingFormat::description(),
                                                [setup] (juce::AudioPluginFormatManager& formats) { formats.addFormat (new recording::RecordingFormat (setup)); },
                                                bufferSize, sampleRate);
    }

    /** A harness around the fixture gain plug-in, loaded through the real VST3 format. */
    static std::unique_ptr<EngineHarness> gain (int bufferSize = 128, int sampleRate = 48000, const std::string& seed = ownSeed())
    {
        return std::make_unique<EngineHarness> (gainDescription(), FormatsSetup {}, bufferSize, sampleRate, seed);
    }

    static juce::PluginDescription gainDescription()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, juce::String (fixtures::gainVst3().string()));
        EXPECT_EQ (found.size(), 1);
        return found.isEmpty() ? juce::PluginDescription {} : *found.getFirst();
    }

    /** Waits until the plug-in has loaded (or failed); true when it loaded. */
    bool waitUntilLoaded()
    {
        runMessageLoopUntil ([this] { return snapshot().loaded > 0 || ! snapshot().errors.empty(); });
        return worker->getPluginInstance() != nullptr;
    }

    recording::RecordingProcessor& recorder()
    {
        return *dynamic_cast<recording::RecordingProcessor*> (worker->getPluginInstance());
    }

    EngineEvents snapshot()
    {
        const std::lock_guard<std::mutex> lock (eventsMutex);
        return events;
    }

    /** Posts a task and runs the message loop until it has run. */
    void runTask (std::function<void()> body)
    {
        bool done = false;
        worker->postTask ([&] { body(); done = true; });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return done; }));
    }

    std::unique_ptr<ConnectionWorker> worker;

private:
    template <typename Change>
    void record (Change&& change)
    {
        const std::lock_guard<std::mutex> lock (eventsMutex);
        change (events);
    }

    // Made first and gone last: the message thread of everything above.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::mutex eventsMutex;
    EngineEvents events;
};

} // namespace engine_test
