#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class DeridoPluginHost : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Quorvel Derido"; }
    const juce::String getApplicationVersion() override { return "1.0.20"; }
    bool moreThanOneInstanceAllowed() override { return false; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};
