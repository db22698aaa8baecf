/*
 * Starts the process with DeridoApplication as its application object.
 */
#include "app/DeridoApplication.h"

// Defines the program's entry point, which creates and runs this application.
START_JUCE_APPLICATION (DeridoApplication)
