#pragma once

#include "host/DeridoPluginHost.h"
#include "worker/WorkerSubprocess.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application object of every process of the system. It chooses the process's role from
    its command line (scanner child, worker child, or host) and builds only that role's object:
    a child builds its side of the pipe, the host its DeridoPluginHost. Message thread. */
class DeridoApplication : public juce::JUCEApplication
{
public:
    DeridoApplication() = default;

    const juce::String getApplicationName() override { return DeridoPluginHost::applicationName; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void unhandledException (const std::exception*, const juce::String& sourceFilename, int lineNumber) override;

    /** True when the command line names one of the child roles, whatever follows the id. */
    static bool isChildProcessCommandLine (const juce::String& commandLine);

private:
    bool startScannerChild (const juce::String& commandLine);
    bool startWorkerChild (const juce::String& commandLine);
    void startHost();

    bool hasInitialised = false;

    /** The settings of a worker child, which only reads them (the host owns its own). Declared
        before the child, so that the worker that reads them goes first. */
    std::unique_ptr<juce::ApplicationProperties> workerSettings;

    /** A child's side of its pipe to the host: a scanner's, or a worker's. */
    std::unique_ptr<juce::ChildProcessWorker> scannerChild;
    std::unique_ptr<WorkerSubprocess> workerChild;

    /** Made only in the host role. */
    std::unique_ptr<DeridoPluginHost> host;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeridoApplication)
};
