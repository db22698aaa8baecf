/*
 * Reports a plug-in's current latency, taking a VST2 AEffect's initialDelay, found once at
 * construction through JUCE's extensions visitor, over the latency JUCE keeps.
 */
#include "worker/engine/StatedLatency.h"

#include "worker/engine/Vst2InitialDelay.h"

namespace
{

/** The AEffect of a VST2 instance; null for other formats. */
const void* vst2EffectOf (juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
        const void* effect = nullptr;
    } visitor;

    instance.getExtensions (visitor);
    return visitor.effect;
}

} // namespace

StatedLatency::StatedLatency (juce::AudioPluginInstance& instanceToRead)
    : instance (instanceToRead),
      vst2Effect (vst2EffectOf (instanceToRead))
{
}

int StatedLatency::read() const noexcept
{
    // Null for formats other than VST2, so those fall back to JUCE's value.
    if (vst2Effect != nullptr)
        return readVst2InitialDelay (vst2Effect);

    return instance.getLatencySamples();
}
