#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "integrity/SigningContext.h"
#include "protocol/ShmMessage.h"
#include "worker/engine/BlockProcessor.h"
#include "worker/engine/EditorPresence.h"
#include "worker/engine/ParameterWatch.h"
#include "worker/engine/QuorvelKeyListener.h"
#include "worker/engine/SaveSchedule.h"
#include "worker/engine/SignedStateLoader.h"
#include "worker/engine/StateDecoder.h"
#include "worker/engine/TaskPump.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

class PluginWindow;

/** The plug-in engine of a worker process: one per worker, made by the page's
    "instantiatePlugin" and kept until the worker quits.

    It creates the plug-in asynchronously; has its BlockProcessor prepare it and process the
    page's audio blocks and transport changes synchronously on the worker server's thread
    (handleShmMessage); runs every other piece of work as a task on the message thread through its
    TaskPump; has its ParameterWatch tell which parameter changes count and its SaveSchedule say
    when to save the state, signed; loads signed states, asking the host about signers it does not
    know; and has its EditorPresence show the plug-in's editor in a window kept on top while the
    host allows.

    It reaches the rest of the worker only through the Callbacks given to its constructor.

    Threads: handleShmMessage runs only on the server thread; postTask, setStayOnTop,
    setKeyboardEnabled and the request functions on any thread; the constructor, the task
    bodies, the timer and the destructor on the message thread (a wake thread started from a
    real-time thread would inherit its scheduling). Destroy it only after the server thread has
    stopped calling handleShmMessage.
*/
class ConnectionWorker : public juce::AudioProcessorListener,
                         private juce::Timer,
                         private SignedStateLoader::Target
{
public:
    using Task = TaskPump::Task;
    using Clock = std::chrono::steady_clock;
    using WindowPosition = EditorPresence::WindowPosition;

    /** Adds the plug-in formats that creation may use to a new format manager. */
    using PluginFormatsSetup = std::function<void (juce::AudioPluginFormatManager&)>;

    /** Creation failure text, with its line end. */
    static constexpr const char* failedToInitializeText = "Failed to initialize plugin!\n";

    static constexpr std::size_t taskQueueCapacity = 100;

    /** The name of the thread that wakes the message thread for posted tasks. */
    static constexpr const char* wakeThreadName = "Engine wake-up";

    /** What the engine tells the rest of the worker. Each one must be set and is called on the
        thread its comment names. */
    struct Callbacks
    {
        /** Message thread: the plug-in was created and prepared. */
        std::function<void()> onLoaded;

        /** Message thread: creation failed, always with failedToInitializeText. */
        std::function<void (const std::string&)> onError;

        /** Message thread: a new signed state blob and whether a periodic save made it; the view
            is valid during the call only. */
        std::function<void (const std::string_view&, bool periodic)> onStateSaved;

        /** The plug-in's thread: the plug-in began a change gesture. */
        std::function<void (const ParameterDescription&)> onParameterGestureBegin;

        /** Message thread: a key went down or up in the editor window. */
        std::function<void (const KeyDescription&)> onKey;

        /** Message thread: the editor window's close button was pressed. */
        std::function<void()> onWindowClosed;

        /** Message thread: the editor window was placed or moved. */
        std::function<void (WindowPosition)> onWindowMoved;

        /** Message thread: a state is signed by a key the trust store lacks; the 32 key bytes. */
        std::function<void (const std::string_view&)> onTrustQuery;

        /** Server thread: the plug-in's latency in samples, after it changed. */
        std::function<void (int samples)> onLatencyChanged;

        /** Message thread: always false: the window was hidden or closed, 200 ms after loading,
            and on destruction. */
        std::function<void (bool)> onForegroundChanged;

        /** Never called by the engine yet. */
        std::function<void (bool)> onKeyboardEnabledRequest;
    };

    /** Throws std::runtime_error when the key seed is not 32 bytes, and std::system_error when
        the wake thread cannot start. addPluginFormats defaults to JUCE's default formats. */
    ConnectionWorker (const juce::PluginDescription& description,
                      int bufferSize,
                      int sampleRate,
                      const std::string& keySeed,
                      Callbacks callbacks,
                      PluginFormatsSetup addPluginFormats = {});

    ~ConnectionWorker() override;

    ConnectionWorker (const ConnectionWorker&) = delete;
    ConnectionWorker& operator= (const ConnectionWorker&) = delete;

    //==============================================================================
    // Any thread

    /** Queues a task to run on the message thread. When the queue is full the task is dropped
        and destroyed by the caller. Never blocks, allocates or posts a message itself. */
    void postTask (Task&& task);

    /** The host allows (or no longer allows) the editor window to stay in front. */
    void setStayOnTop (bool shouldStayOnTop);

    /** The host's keyboard setting; only recorded. */
    void setKeyboardEnabled (bool isEnabled);

    /** The page's "saveState": drops a pending after-change save, restarts the five-second
        period and queues a save, which waits for the states submitted before it. */
    void requestSave();

    /** Queues openEditor. */
    void requestOpenEditor (std::optional<WindowPosition> position);

    /** Queues closeEditor. */
    void requestCloseEditor();

    /** Queues applyTrustResolution with a copy of the host's trust store. */
    void requestTrustResolution (const juce::XmlElement& trustStore);

    //==============================================================================
    // Server thread

    /** The page's "loadState": the base64 text of a signed state. It is decoded and its
        signature checked on the state decoder's thread, then applied (or held for a trust
        decision) on the message thread, in line with the other tasks. A state that arrives
        while an older one still waits to be decoded replaces it: the newest state always
        gets through, and a flood costs one decoding. */
    void submitState (std::string encodedState);

    /** BlockProcessor::handleShmMessage: processes an audio block in place, or moves the
        play-head to a transport message; throws std::runtime_error with BlockProcessor's texts
        for a message it refuses. */
    void handleShmMessage (ShmMessage& message) { blockProcessor.handleShmMessage (message); }

    //==============================================================================
    // Task bodies, message thread

    /** Hands the plug-in's state out, signed, when it differs from the last one saved or loaded. */
    void saveState (bool periodic);

    /** Applies a signed state blob when its signer is this system or trusted. False only when
        the blob waits for the host's trust decision (a query was sent); true when the caller
        is done with it: applied, equal to the last state, refused, or no plug-in yet. */
    bool loadState (const void* blob, std::size_t size);

    /** loadState, keeping the blob in line when it waits for a trust decision. */
    void loadOrQueueState (std::string blob);

    /** Takes over the host's whole trust store and retries the waiting blobs in order. */
    void applyTrustResolution (const juce::XmlElement& trustStore);

    /** Opens the plug-in's editor window at a position or centred; an open one comes forward. */
    void openEditor (std::optional<WindowPosition> position);

    /** Closes the editor window and releases the keys held in it. */
    void closeEditor();

    //==============================================================================
    // Message thread

    /** Shows the window on top while the host allows it and no trust query is open; hides it
        otherwise. */
    void applyWindowVisibility();

    /** Re-reads every parameter's value; true when any differed from what was stored. Also
        called on the thread of a parameter notification. */
    bool refreshParameterValues();

    /** The plug-in, once created; null before and after a failed creation. */
    juce::AudioPluginInstance* getPluginInstance() const noexcept { return pluginInstance.get(); }

    /** The editor window while one is open. */
    PluginWindow* getPluginWindow() const noexcept { return editorPresence.getWindow(); }

    //==============================================================================
    // juce::AudioProcessorListener, on whatever thread the plug-in notifies from
    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex) override;

private:
    // SignedStateLoader::Target, message thread
    bool hasPlugin() const override { return pluginInstance != nullptr; }
    juce::MemoryBlock getPluginState() override { return currentState(); }
    void applyPluginState (std::string_view state) override;
    void trustQueryChanged() override { applyWindowVisibility(); }

    void stateDecoded (StateDecoder::Decoded&& decoded);
    void applyDecodedState (StateDecoder::Decoded& decoded);
    void saveAfterStates (std::uint64_t stateNumber);

    void timerCallback() override;

    void loadPlugin();
    void pluginCreated (std::unique_ptr<juce::AudioPluginInstance> instance);
    juce::MemoryBlock currentState();

    const int bufferSize;
    const int sampleRate;

    /** onKey goes to the editor presence; the others are called from here. */
    const Callbacks callbacks;
    const PluginFormatsSetup addPluginFormats;

    /** Made before the plug-in and gone after it: the plug-in reads its play-head. */
    BlockProcessor blockProcessor;

    SaveSchedule saveSchedule;
    ParameterWatch parameterWatch;

    /** Owned here and touched on the message thread; the server thread sees the instance only
        through blockProcessor, which is given it once it is fully prepared. */
    std::unique_ptr<juce::AudioPluginInstance> pluginInstance;

    std::unique_ptr<juce::AudioPluginFormatManager> formatManager;
    EditorPresence editorPresence;
    std::unique_ptr<juce::PluginDescription> pluginDescription;
    std::string lastState;

    /** The number of the newest state submitted (server thread), and of the newest one that
        the message thread has handled; the page's saves wait for the states sent before them. */
    std::atomic<std::uint64_t> lastStateSubmitted { 0 };
    std::uint64_t lastStateHandled = 0;
    std::deque<std::uint64_t> savesWaitingForStates;

    /** Released by the message thread for each decoded state it has handled, and once more by
        the destructor, so that the decoder never waits for a task that will not run. */
    std::counting_semaphore<> decodedStateHandled { 0 };

    StateIntegrity::SigningContext signingContext;
    SignedStateLoader stateLoader { signingContext, static_cast<SignedStateLoader::Target&> (*this), callbacks.onTrustQuery };

    /** Every task posted here reaches into this object, and runs only in the pump's own drain on
        the message thread: the pump is declared after the members the tasks use, so it is made
        after them, and the destructor stops it before anything else goes. */
    TaskPump taskPump { taskQueueCapacity, wakeThreadName };

    /** Made in the constructor, after the pump it posts to, and stopped right after the pump. */
    std::unique_ptr<StateDecoder> stateDecoder;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ConnectionWorker)
};
