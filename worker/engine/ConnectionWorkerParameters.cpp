#include "worker/engine/ConnectionWorker.h"

// Change tracking: a parameter change outside a gesture, or a change the plug-in announces,
// marks the state dirty, and the timer saves it once the changes have settled. Notifications may
// come on any thread, the server thread included, so everything touched here is either atomic
// or fixed before the plug-in is published.

namespace
{
constexpr int maximumParameterNameLength = 128;
}

void ConnectionWorker::buildParameterTable (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    int largestIndex = -1;

    for (const auto* parameter : parameters)
        largestIndex = std::max (largestIndex, parameter->getParameterIndex());

    // One entry more than the largest index, so a plug-in without parameters has one empty entry.
    parametersByIndex.assign (std::size_t (largestIndex + 1) + (largestIndex < 0 ? 1 : 0), nullptr);

    for (auto* parameter : parameters)
        if (parameter->getParameterIndex() >= 0)
            parametersByIndex[std::size_t (parameter->getParameterIndex())] = parameter;

    numParameterValues = parametersByIndex.size();
    parameterValues = std::make_unique<std::atomic<float>[]> (numParameterValues);

    for (std::size_t i = 0; i < numParameterValues; ++i)
        parameterValues[i] = 0.0f;
}

bool ConnectionWorker::refreshParameterValues()
{
    bool anyChanged = false;

    for (std::size_t i = 0; i < numParameterValues; ++i)
    {
        if (auto* parameter = parametersByIndex[i])
        {
            const auto value = parameter->getValue();
            const auto previous = parameterValues[i].exchange (value);

            // Written so that a NaN on either side counts as a change.
            anyChanged = anyChanged || ! (previous == value);
        }
    }

    return anyChanged;
}

void ConnectionWorker::markStateChanged()
{
    lastParameterChangeTime = Clock::now();
    stateDirty = true;
}

void ConnectionWorker::noteParameterValue (int parameterIndex, float newValue)
{
    auto& stored = parameterValues[std::size_t (parameterIndex)];

    if (stored.load() == newValue)
        return;

    stored = newValue;
    markStateChanged();
}

void ConnectionWorker::audioProcessorParameterChanged (juce::AudioProcessor* processor, int parameterIndex, float newValue)
{
    if (! blockProcessor.isProcessing (processor) || parameterIndex < 0
        || gestureDepth.load() >= 1 || loadingState.load())
        return;

    // The table is complete from the start, so an index beyond it names no parameter.
    if (std::size_t (parameterIndex) >= numParameterValues)
        return;

    noteParameterValue (parameterIndex, newValue);
}

void ConnectionWorker::audioProcessorChanged (juce::AudioProcessor* processor, const ChangeDetails& details)
{
    const auto valuesChanged = refreshParameterValues();

    if (details.latencyChanged)
        blockProcessor.noteLatencyChanged();

    if (loadingState.load())
        return;

    if ((details.parameterInfoChanged || valuesChanged) && blockProcessor.isProcessing (processor))
        markStateChanged();
}

void ConnectionWorker::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* processor, int parameterIndex)
{
    if (! blockProcessor.isProcessing (processor))
        return;

    ++gestureDepth;

    if (parameterIndex >= 0 && std::size_t (parameterIndex) < parametersByIndex.size())
        if (auto* parameter = parametersByIndex[std::size_t (parameterIndex)])
            callbacks.onParameterGestureBegin (ParameterDescription { parameterIndex, parameter->getName (maximumParameterNameLength).toStdString() });
}

void ConnectionWorker::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* processor, int parameterIndex)
{
    if (! blockProcessor.isProcessing (processor))
        return;

    // An unbalanced end may take the depth below zero; changes are then tracked again.
    const auto depth = --gestureDepth;

    if (parameterIndex < 0 || depth >= 1 || std::size_t (parameterIndex) >= parametersByIndex.size())
        return;

    if (auto* parameter = parametersByIndex[std::size_t (parameterIndex)])
        noteParameterValue (parameterIndex, parameter->getValue());
}
