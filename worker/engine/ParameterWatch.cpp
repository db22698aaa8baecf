/*
 * Keeps the last value of each plug-in parameter and decides which notifications count as changes
 * worth saving. build() must run first, on the message thread, to size the index table and a
 * matching array of atomic values; after that, notifications on any thread only read the table.
 * Single changes and gesture ends go through noteValue, which calls onChanged only when the stored
 * value differs. pluginChanged re-reads every value instead. A gesture depth and the
 * applying-state flag pause tracking.
 */
#include "worker/engine/ParameterWatch.h"

#include <algorithm>

namespace
{
constexpr int maximumParameterNameLength = 128;
}

ParameterWatch::ParameterWatch (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse))
{
}

void ParameterWatch::build (juce::AudioPluginInstance& instance)
{
    const auto& parameters = instance.getParameters();
    int largestIndex = -1;

    // Indices may have gaps: for indices 0, 2 and 5 the table gets 6 entries, with 1, 3 and 4 left
    // null.
    for (const auto* parameter : parameters)
        largestIndex = std::max (largestIndex, parameter->getParameterIndex());

    // One entry more than the largest index, so a plug-in without parameters has one empty entry.
    parametersByIndex.assign (std::size_t (largestIndex + 1) + (largestIndex < 0 ? 1 : 0), nullptr);

    for (auto* parameter : parameters)
        if (parameter->getParameterIndex() >= 0)
            parametersByIndex[std::size_t (parameter->getParameterIndex())] = parameter;

    numParameterValues = parametersByIndex.size();
    parameterValues = std::make_unique<std::atomic<float>[]> (numParameterValues);

    // Starting at zero means the first refreshValues reports a change for any parameter whose
    // value is not zero.
    for (std::size_t i = 0; i < numParameterValues; ++i)
        parameterValues[i] = 0.0f;
}

bool ParameterWatch::refreshValues()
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

void ParameterWatch::noteValue (int parameterIndex, float newValue)
{
    auto& stored = parameterValues[std::size_t (parameterIndex)];

    if (stored.load() == newValue)
        return;

    stored = newValue;
    callbacks.onChanged();
}

void ParameterWatch::parameterChanged (int parameterIndex, float newValue)
{
    // A change inside a gesture is skipped here; the value is read again when the outermost
    // gesture ends.
    if (parameterIndex < 0 || gestureDepth.load() >= 1 || applyingState.load())
        return;

    // The table is complete from the start, so an index beyond it names no parameter.
    if (std::size_t (parameterIndex) >= numParameterValues)
        return;

    noteValue (parameterIndex, newValue);
}

void ParameterWatch::pluginChanged (bool parameterInfoChanged, bool isProcessed)
{
    const auto valuesChanged = refreshValues();

    // Values are refreshed even while a state is applied, so the stored copy stays current without
    // reporting a change.
    if (applyingState.load())
        return;

    if ((parameterInfoChanged || valuesChanged) && isProcessed)
        callbacks.onChanged();
}

void ParameterWatch::gestureBegan (int parameterIndex)
{
    // The depth rises even for an index with no parameter, so the matching end must still come to
    // resume tracking.
    ++gestureDepth;

    if (parameterIndex >= 0 && std::size_t (parameterIndex) < parametersByIndex.size())
        if (auto* parameter = parametersByIndex[std::size_t (parameterIndex)])
            callbacks.onGestureBegin (ParameterDescription { parameterIndex, parameter->getName (maximumParameterNameLength).toStdString() });
}

void ParameterWatch::gestureEnded (int parameterIndex)
{
    // An unbalanced end may take the depth below zero; changes are then tracked again.
    const auto depth = --gestureDepth;

    if (parameterIndex < 0 || depth >= 1 || std::size_t (parameterIndex) >= parametersByIndex.size())
        return;

    if (auto* parameter = parametersByIndex[std::size_t (parameterIndex)])
        noteValue (parameterIndex, parameter->getValue());
}
