#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

/** A plug-in parameter as the page hears of it when the plug-in starts a change gesture. */
struct ParameterDescription
{
    int index = 0;
    std::string name;   // up to 128 characters, UTF-8
};

/** Keeps the last value of every parameter of the plug-in and tells which changes count: a
    change outside a gesture, the end of the outermost gesture when the value differs, or a
    change the plug-in announces, but none while a state is being applied. It also reports the
    start of each gesture to the page.

    Notifications may come on any thread, the server thread included, so everything touched
    after build() is either atomic or fixed before the plug-in is published.
*/
class ParameterWatch
{
public:
    /** Each must be set; both are called on the thread of the plug-in's notification. */
    struct Callbacks
    {
        /** A change counts: the state is to be saved once the changes settle. */
        std::function<void()> onChanged;

        /** The plug-in began a change gesture on a parameter it has. */
        std::function<void (const ParameterDescription&)> onGestureBegin;
    };

    explicit ParameterWatch (Callbacks callbacks);

    ParameterWatch (const ParameterWatch&) = delete;
    ParameterWatch& operator= (const ParameterWatch&) = delete;

    /** Message thread, before the plug-in can notify: builds the table of its parameters by index. */
    void build (juce::AudioPluginInstance& instance);

    /** Maps an automation lane's index to its parameter (null where none); fixed after build(). */
    std::span<juce::AudioProcessorParameter* const> getParametersByIndex() const noexcept { return parametersByIndex; }

    /** Re-reads every parameter's value; true when any differed from what was stored. */
    bool refreshValues();

    /** Changes are not tracked while one lives: the plug-in is applying a state, which may throw. */
    class ScopedApplyingState
    {
    public:
        explicit ScopedApplyingState (ParameterWatch& watchToPause) : watch (watchToPause) { watch.applyingState = true; }
        ~ScopedApplyingState() { watch.applyingState = false; }

        ScopedApplyingState (const ScopedApplyingState&) = delete;
        ScopedApplyingState& operator= (const ScopedApplyingState&) = delete;

    private:
        ParameterWatch& watch;
    };

    // The plug-in's notifications, only for the plug-in being processed.
    void parameterChanged (int parameterIndex, float newValue);
    void gestureBegan (int parameterIndex);
    void gestureEnded (int parameterIndex);

    /** The plug-in said it changed; isProcessed: it is the plug-in being processed. */
    void pluginChanged (bool parameterInfoChanged, bool isProcessed);

private:
    void noteValue (int parameterIndex, float newValue);

    const Callbacks callbacks;

    /** Built before the plug-in can notify and never changed afterwards, so any thread may
        read it; the values are atomic because notifications come from any thread. */
    std::vector<juce::AudioProcessorParameter*> parametersByIndex;
    std::unique_ptr<std::atomic<float>[]> parameterValues;
    std::size_t numParameterValues = 0;

    std::atomic<int> gestureDepth { 0 };
    std::atomic<bool> applyingState { false };
};
