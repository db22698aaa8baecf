#include "host/DeridoPluginHost.h"

START_JUCE_APPLICATION (DeridoPluginHost)
