#include "host/DeridoPluginHost.h"

#include "host/WebsocketThread.h"
#include "platform/SecureWipe.h"
#include "scanning/PluginScannerSubprocess.h"
#include "worker/WorkerSubprocess.h"

#include <csignal>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String commandLinePrefix (const char* processId)
{
    return juce::String ("--") + processId;
}

[[noreturn]] void exitAfterCrash (int)
{
    _exit (1);
}

// A crashing plug-in ends its child with status 1 instead of a core dump or a hang.
void installCrashExitHandlers()
{
    struct sigaction action {};
    action.sa_handler = exitAfterCrash;
    sigemptyset (&action.sa_mask);

    for (auto signalNumber : { SIGSEGV, SIGABRT, SIGBUS })
        sigaction (signalNumber, &action, nullptr);
}
} // namespace

DeridoPluginHost::DeridoPluginHost()
{
    // Linux has no second architecture that children could run under.
    architectures.push_back ("native");

    websocketThread = std::make_unique<WebsocketThread> (*this);
}

DeridoPluginHost::~DeridoPluginHost()
{
    platform::secureWipe (signingKeySeed);
}

bool DeridoPluginHost::moreThanOneInstanceAllowed()
{
    return isChildProcessCommandLine (getCommandLineParameters());
}

bool DeridoPluginHost::isChildProcessCommandLine (const juce::String& commandLine)
{
    auto trimmed = commandLine.trimStart();
    return trimmed.startsWith (commandLinePrefix (scannerProcessId))
        || trimmed.startsWith (commandLinePrefix (workerProcessId));
}

void DeridoPluginHost::initialise (const juce::String& commandLine)
{
    // Files and pipes this process creates are the user's alone: the pipes carry the seed.
    umask (077);

    juce::PropertiesFile::Options options;
    options.applicationName = "Quorvel Derido";
    options.filenameSuffix = "settings";
    options.osxLibrarySubFolder = "Preferences";
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    applicationProperties = std::make_unique<juce::ApplicationProperties>();
    applicationProperties->setStorageParameters (options);

    auto scanner = std::make_unique<PluginScannerSubprocess>();

    if (scanner->initialiseFromCommandLine (commandLine, scannerProcessId, 0))
    {
        installCrashExitHandlers();
        childProcessWorker = std::move (scanner);
        return;
    }

    auto worker = std::make_unique<WorkerSubprocess>();

    if (worker->initialiseFromCommandLine (commandLine, workerProcessId, workerPingTimeoutMs))
    {
        installCrashExitHandlers();
        childProcessWorker = std::move (worker);
        return;
    }

    // A child whose host has already gone must not become a second host: the single-instance
    // lock was skipped for it.
    if (isChildProcessCommandLine (commandLine))
    {
        std::cerr << "Could not connect to the host process; exiting" << std::endl;
        setApplicationReturnValue (0);
        quit();
        return;
    }

    postToMessageThread ([this] { initialiseHost(); });
}

void DeridoPluginHost::initialiseHost()
{
    try
    {
        // Each step below is wired in as the part of the host it belongs to is built.
        websocketThread->startThread();
        startTimer (50);
    }
    catch (const std::exception& error)
    {
        failStartUp (error.what());
    }
}

void DeridoPluginHost::failStartUp (const juce::String& error)
{
    std::cerr << error << std::endl;
    setApplicationReturnValue (1);
    quit();
}

void DeridoPluginHost::shutdown()
{
    websocketThread->stopWithin (serverThreadStopTimeoutMs);
    stopTimer();
    cancelPendingUpdate();
}

void DeridoPluginHost::unhandledException (const std::exception* exception,
                                           const juce::String& sourceFilename,
                                           int lineNumber)
{
    if (exception != nullptr)
        std::cerr << "unhandled exception: " << exception->what() << " raised at ";
    else
        std::cerr << "unhandled exception raised at ";

    std::cerr << sourceFilename << ":" << lineNumber << "\n";
    std::terminate();
}

void DeridoPluginHost::postToMessageThread (Task task)
{
    {
        const std::lock_guard lock (tasksMutex);
        tasks.push_back (std::move (task));
    }

    triggerAsyncUpdate();
}

void DeridoPluginHost::handleAsyncUpdate()
{
    for (;;)
    {
        Task task;

        {
            const std::lock_guard lock (tasksMutex);

            if (tasks.empty())
                return;

            task = std::move (tasks.front());
            tasks.pop_front();
        }

        try
        {
            task();
        }
        catch (const std::exception& error)
        {
            std::cerr << "A posted task failed: " << error.what() << std::endl;
        }
        catch (...)
        {
            std::cerr << "A posted task failed with an unknown exception" << std::endl;
        }
    }
}

void DeridoPluginHost::timerCallback()
{
}
