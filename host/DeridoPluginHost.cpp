#include "host/DeridoPluginHost.h"

#include "host/Settings.h"
#include "host/SigningKeySeed.h"
#include "host/WebsocketThread.h"
#include "platform/JuceModalAlert.h"
#include "platform/PackageManagerUpdater.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/ProcessDumping.h"
#include "platform/SecureWipe.h"
#include "platform/WholeLineOutput.h"
#include "process/ChildPipeFolder.h"
#include "process/FastExit.h"
#include "scanning/PluginScannerSubprocess.h"
#include "worker/WorkerPipeMessages.h"
#include "worker/WorkerSubprocess.h"
#include "worker/WorkerWatchdogTimeout.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String commandLinePrefix (const char* processId)
{
    return juce::String ("--") + processId;
}
} // namespace

DeridoPluginHost::DeridoPluginHost()
{
    websocketThread = std::make_unique<WebsocketThread> (*this);
}

DeridoPluginHost::~DeridoPluginHost()
{
    platform::secureWipe (signingKeySeed);

    // The menu goes before the rest of the host: its commands reach the host's services.
    trayMenu.reset();
}

bool DeridoPluginHost::moreThanOneInstanceAllowed()
{
    return isChildProcessCommandLine (getCommandLineParameters());
}

bool DeridoPluginHost::isChildProcessCommandLine (const juce::String& commandLine)
{
    auto trimmed = commandLine.trimStart();
    return trimmed.startsWith (commandLinePrefix (scannerProcessId))
        || trimmed.startsWith (commandLinePrefix (WorkerPipeMessages::workerCommandLineId));
}

void DeridoPluginHost::initialise (const juce::String& commandLine)
{
    // Every role comes to hold the seed, the private key or a token: no core file or debugger of
    // this user may read them.
    platform::makeProcessUndumpable();

    // The host and its children share one standard error: each line goes out whole.
    platform::writeWholeLines();
    hasInitialised = true;

    // Files and pipes this process creates are the user's alone: the pipes carry the seed.
    umask (077);

    applicationProperties = createApplicationProperties();

    auto scanner = std::make_unique<PluginScannerSubprocess>();

    if (scanner->initialiseFromCommandLine (commandLine, scannerProcessId, 0))
    {
        installCrashExitHandlers();
        childProcessWorker = std::move (scanner);
        return;
    }

    auto worker = std::make_unique<WorkerSubprocess> (*applicationProperties->getUserSettings(),
                                                      platform::makeForegroundProcess(),
                                                      ::WebsocketThread::Options {},
                                                      workerWatchdogTimeout (std::getenv (workerWatchdogTimeoutVariable)));

    if (worker->initialiseFromCommandLine (commandLine, WorkerPipeMessages::workerCommandLineId, WorkerPipeMessages::pingTimeoutMs))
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

    // A host killed earlier could not remove its children's pipe folders.
    ChildPipeFolder::removeLeftovers();

    postToMessageThread ([this] { initialiseHost(); });
}

void DeridoPluginHost::initialiseHost()
{
    try
    {
        recoverSettingsFile (*applicationProperties->getUserSettings());
        settingsSaveReporter = std::make_unique<SettingsSaveReporter> (*applicationProperties->getUserSettings());

        // Each step below is wired in as the part of the host it belongs to is built.
        watchQuitSignals();
        loadSigningKey();
        createTrustPrompt();
        searchPaths = std::make_unique<PluginSearchPaths> (*applicationProperties);
        showTrayMenu();
        scanning = std::make_unique<PluginScanning> (PluginScanning::Dependencies {
            *applicationProperties,
            [this] (juce::AudioPluginFormat& format) { return searchPaths->foldersToScan (format); },
            tasks.poster() });
        websocketThread->start();
        startTimer (50);
    }
    catch (const std::exception& error)
    {
        failStartUp (error.what());
    }
}

void DeridoPluginHost::loadSigningKey()
{
    // The keyring's unlock prompt needs a display to appear on; without one it would never be
    // answered, and start-up would wait for ever.
    const auto hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    platform::LibsecretSecretStore keyring (DERIDO_APPLICATION_IDENTIFIER,
                                            hasDisplay ? platform::LibsecretSecretStore::UserPrompts::allowed
                                                       : platform::LibsecretSecretStore::UserPrompts::refused);
    platform::SecretString seedText;

    try
    {
        // The keyring may wait on the user to unlock it, with the message loop stopped: a signal
        // has to end the process by itself then.
        const platform::QuitSignalWatcher::BlockingStep waitingOnTheKeyring;
        seedText = readOrCreateKeySeed (keyring, signingKeySeedAccount(), generateKeySeed);
    }
    catch (const KeySeedStoreFailure& failure)
    {
        const auto advice = keySeedStoreAdvice (failure.statusCopy, failure.statusAdd);
        throw std::runtime_error (advice.empty() ? std::string (failure.what()) : failure.what() + std::string ("\n") + advice);
    }

    const auto seed = decodeKeySeed (seedText);

    platform::secureWipe (signingKeySeed);
    signingKeySeed.assign (seed.view());
    signingContext = std::make_unique<StateIntegrity::SigningContext> (signingKeySeed.data(), signingKeySeed.size());
}

void DeridoPluginHost::createTrustPrompt()
{
    auto sendToWorkers = [this] (const juce::XmlElement& trustStore)
    {
        for (auto& entry : workers)
            entry->sendTrustResolution (&trustStore);
    };

    trustPrompt = std::make_unique<TrustPrompt> (TrustPrompt::Dependencies { *signingContext,
                                                                             *applicationProperties,
                                                                             std::make_unique<platform::JuceModalAlert>(),
                                                                             std::move (sendToWorkers),
                                                                             tasks.poster() });
}

void DeridoPluginHost::watchQuitSignals()
{
    // Where no tray shows the menu, a signal is the way to stop the host; it quits like "Quit".
    // One watcher at a time: the old one goes first.
    quitSignalWatcher.reset();
    quitSignalWatcher = std::make_unique<platform::QuitSignalWatcher> ([this] { systemRequestedQuit(); });
}

void DeridoPluginHost::showTrayMenu()
{
    trayMenu = std::make_unique<TrayMenu> (getApplicationName().toStdString(),
                                           TrayMenu::Actions { [this] { trustPrompt->clearTrustStore(); },
                                                               [this] { searchPaths->openEditor(); },
                                                               [this] { systemRequestedQuit(); } },
                                           std::make_unique<platform::PackageManagerUpdater>());
}

void DeridoPluginHost::failStartUp (const juce::String& error)
{
    std::cerr << error << std::endl;
    setApplicationReturnValue (1);
    quit();
}

void DeridoPluginHost::shutdown()
{
    // The framework skips initialise when its single-instance lock is held by another host,
    // and comes straight here.
    if (! hasInitialised)
    {
        std::cerr << anotherHostRunningText << std::endl;
        return;
    }

    // Settings changed within the last seconds are written now: if the server thread does not
    // stop, the process ends without running the destructor that would write them.
    if (applicationProperties != nullptr)
        saveSettingsNow (*applicationProperties);

    websocketThread->stopWithin (serverThreadStopTimeoutMs);
    stopTimer();
    tasks.stopRunning();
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
    tasks.post (std::move (task));
}
