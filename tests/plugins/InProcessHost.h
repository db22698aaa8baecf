#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace fixtures
{

/** Scans and loads plug-ins in the test's own process, as a scanner child and a worker do,
    with the test's main thread as JUCE's message thread. Only for plug-ins that neither crash
    nor hang. */
class InProcessHost
{
public:
    InProcessHost() { formats.addDefaultFormats(); }

    /** The plug-in types that the named format finds in the file (findAllTypesForFile). */
    std::vector<juce::PluginDescription> describe (const std::filesystem::path& file, const juce::String& formatName)
    {
        std::vector<juce::PluginDescription> result;

        for (auto* format : formats.getFormats())
        {
            if (format->getName() != formatName)
                continue;

            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, juce::String (file.string()));

            for (auto* description : found)
                result.push_back (*description);
        }

        return result;
    }

    /** Creates the plug-in synchronously on this (the message) thread; null on failure, with
        JUCE's reason in lastError. */
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::PluginDescription& description,
                                                     double sampleRate = 48000.0, int blockSize = 64)
    {
        return formats.createPluginInstance (description, sampleRate, blockSize, lastError);
    }

    /** The one type in the file, loaded; null (with a test failure) when there is not exactly one. */
    std::unique_ptr<juce::AudioPluginInstance> loadOnly (const std::filesystem::path& file, const juce::String& formatName)
    {
        const auto descriptions = describe (file, formatName);

        if (descriptions.size() != 1)
        {
            ADD_FAILURE() << file << " holds " << descriptions.size() << " " << formatName << " types, not 1";
            return {};
        }

        auto instance = load (descriptions.front());
        EXPECT_NE (instance, nullptr) << lastError;
        return instance;
    }

    juce::String lastError;

private:
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::AudioPluginFormatManager formats;
};

/** A buffer whose every sample is different and exactly representable, so that a gain of a
    power of two gives exactly known output. */
inline juce::AudioBuffer<float> makeDistinctSamples (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (channel, i, float (channel * samples + i + 1) / 1024.0f - 0.25f);

    return buffer;
}

} // namespace fixtures
