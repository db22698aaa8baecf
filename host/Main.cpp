/*
 * JUCE's macro creates and runs the DeridoApplication instance.
 */
#include "host/DeridoApplication.h"

START_JUCE_APPLICATION (DeridoApplication)
