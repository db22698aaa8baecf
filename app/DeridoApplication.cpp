#include "app/DeridoApplication.h"

#include "host/Settings.h"
#include "platform/Diagnostics.h"
#include "platform/ForegroundProcess.h"
#include "platform/ProcessDumping.h"
#include "platform/WholeLineOutput.h"
#include "process/ChildPipeFolder.h"
#include "process/FastExit.h"
#include "scanning/PluginScannerSubprocess.h"
#include "scanning/ScanMessages.h"
#include "protocol/WorkerPipeMessages.h"
#include "worker/WorkerSubprocess.h"
#include "worker/WorkerWatchdogTimeout.h"

#include <cstdlib>
#include <exception>
#include <sys/stat.h>

namespace
{
juce::String commandLinePrefix (const char* processId)
{
    return juce::String ("--") + processId;
}
} // namespace

const juce::String DeridoApplication::getApplicationVersion()
{
    // The project's version, from the build.
    return DERIDO_APPLICATION_VERSION;
}

bool DeridoApplication::moreThanOneInstanceAllowed()
{
    return isChildProcessCommandLine (getCommandLineParameters());
}

bool DeridoApplication::isChildProcessCommandLine (const juce::String& commandLine)
{
    auto trimmed = commandLine.trimStart();
    return trimmed.startsWith (commandLinePrefix (scannerCommandLineId))
        || trimmed.startsWith (commandLinePrefix (WorkerPipeMessages::workerCommandLineId));
}

void DeridoApplication::initialise (const juce::String& commandLine)
{
    // Every role comes to hold the seed, the private key or a token: no core file or debugger of
    // this user may read them.
    platform::makeProcessUndumpable();

    // The host and its children share one standard error: each line goes out whole.
    platform::writeWholeLines();
    hasInitialised = true;

    // Files and pipes this process creates are the user's alone: the pipes carry the seed.
    umask (077);

    if (startScannerChild (commandLine) || startWorkerChild (commandLine))
        return;

    // A child whose host has already gone must not become a second host: the single-instance
    // lock was skipped for it.
    if (isChildProcessCommandLine (commandLine))
    {
        platform::logLine ("Could not connect to the host process; exiting");
        setApplicationReturnValue (0);
        quit();
        return;
    }

    startHost();
}

bool DeridoApplication::startScannerChild (const juce::String& commandLine)
{
    auto scanner = std::make_unique<PluginScannerSubprocess>();

    if (! scanner->initialiseFromCommandLine (commandLine, scannerCommandLineId, 0))
        return false;

    installCrashExitHandlers();
    scannerChild = std::move (scanner);
    return true;
}

bool DeridoApplication::startWorkerChild (const juce::String& commandLine)
{
    // The worker reads its settings from the moment it is made; they are made only when the
    // command line names a worker at all.
    if (! commandLine.trimStart().startsWith (commandLinePrefix (WorkerPipeMessages::workerCommandLineId)))
        return false;

    workerSettings = createApplicationProperties();
    auto worker = std::make_unique<WorkerSubprocess> (*workerSettings->getUserSettings(),
                                                      platform::makeForegroundProcess(),
                                                      ::WebsocketThread::Options {},
                                                      workerWatchdogTimeout (std::getenv (workerWatchdogTimeoutVariable)));

    if (! worker->initialiseFromCommandLine (commandLine, WorkerPipeMessages::workerCommandLineId, WorkerPipeMessages::pingTimeoutMs))
        return false;

    installCrashExitHandlers();
    workerChild = std::move (worker);
    return true;
}

void DeridoApplication::startHost()
{
    // The framework reads the file as soon as the settings are opened.
    setAsideUnsafeSettingsFile (createSettingsOptions().getDefaultFile());
    auto settings = createApplicationProperties();

    // A host killed earlier could not remove its children's pipe folders.
    ChildPipeFolder::removeLeftovers();

    host = std::make_unique<DeridoPluginHost> (DeridoPluginHost::Callbacks {
        .requestQuit = [this] { systemRequestedQuit(); },
        .endAfterFailedStartUp = [this]
        {
            setApplicationReturnValue (1);
            quit();
        } });
    host->start (std::move (settings));
}

void DeridoApplication::shutdown()
{
    // The framework skips initialise when its single-instance lock is held by another host,
    // and comes straight here.
    if (! hasInitialised)
    {
        platform::logLine (DeridoPluginHost::anotherHostRunningText);
        return;
    }

    if (host != nullptr)
        host->stop();

    // Settings changed within the last seconds are written now, before a fast exit could skip
    // the framework's own save.
    if (workerSettings != nullptr)
        saveSettingsNow (*workerSettings);
}

void DeridoApplication::unhandledException (const std::exception* exception,
                                            const juce::String& sourceFilename,
                                            int lineNumber)
{
    if (exception != nullptr)
        platform::logLine ("unhandled exception: ", exception->what(), " raised at ", sourceFilename, ":", lineNumber);
    else
        platform::logLine ("unhandled exception raised at ", sourceFilename, ":", lineNumber);

    std::terminate();
}
