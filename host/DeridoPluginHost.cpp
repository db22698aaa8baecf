#include "host/DeridoPluginHost.h"

#include "host/Settings.h"
#include "host/SigningKeySeed.h"
#include "platform/Diagnostics.h"
#include "platform/JuceModalAlert.h"
#include "platform/PackageManagerUpdater.h"
#include "platform/LibsecretSecretStore.h"
#include "platform/SecureWipe.h"
#include "process/ChildProcessArguments.h"

DeridoPluginHost::DeridoPluginHost (Callbacks callbacksToUse)
    : callbacks (std::move (callbacksToUse)),
      controlMessages (makeControlMessageDependencies())
{
    workerSupervision = std::make_unique<WorkerSupervision> (WorkerSupervision::Dependencies {
        .postToMessageThread = tasks.poster(),
        .onWorkersChanged = [this] { foreground->update(); },
        .onTrustQuery = [this] (std::string_view key) { trustPrompt->onWorkerTrustQuery (key); },
        .signingKeySeed = signingKeySeed,
        .architectures = { nativeArchitecture } });   // Linux has no second architecture
    foreground = std::make_unique<ForegroundCoordination> (*workerSupervision);
    controlServer = std::make_unique<ControlServer> ([this] (std::string_view message, ControlSocket& socket)
                                                     { controlMessages.handle (message, socket); });
}

ControlMessageHandler::Dependencies DeridoPluginHost::makeControlMessageDependencies()
{
    return {
        .startScan = [this] (ClientOp op, std::shared_ptr<PluginScannerThreadSlot> slot, SendHandle send)
        {
            postToMessageThread ([this, op, slot = std::move (slot), send = std::move (send)]() mutable
                                 { scanning->startScanForConnection (op, std::move (slot), std::move (send)); });
        },

        .startWorker = [this] (const ClientStartWorkerMessage& request, SendHandle send)
        { workerSupervision->startWorker (request, std::move (send)); },

        .setAlwaysOnTop = [this] (bool alwaysOnTop)
        {
            foreground->requestAlwaysOnTop (alwaysOnTop);

            // Repeats the workers' current state at once; the state itself follows the request
            // on the next tick.
            postToMessageThread ([this] { foreground->update(); });
        },

        .resolvePlugin = [this] (const ClientResolvePluginMessage& request)
        { return scanning->resolve (request.identifier, request.name, request.manufacturer); },
    };
}

DeridoPluginHost::~DeridoPluginHost()
{
    // No task runs from here on: those waiting are dropped, with any launched worker one holds,
    // and so is whatever is posted later.
    tasks.close();
    stopTimer();

    // The threads end before what they reach: the control server's reaches the message
    // handler, the scanning, the workers and the foreground; the workers' launches and pipes
    // reach the trust prompt and the seed.
    controlServer.reset();
    foreground.reset();
    workerSupervision.reset();

    // The menu's commands reach the host's services; the watcher reaches the callbacks.
    trayMenu.reset();
    quitSignalWatcher.reset();

    platform::secureWipe (signingKeySeed);
}

void DeridoPluginHost::start (std::unique_ptr<juce::ApplicationProperties> settings)
{
    applicationProperties = std::move (settings);

    // The host's own task list, closed first when the host goes.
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
            .settings = *applicationProperties,
            .foldersToScan = [this] (juce::AudioPluginFormat& format) { return searchPaths->foldersToScan (format); },
            .postToMessageThread = tasks.poster() });
        controlServer->start();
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
    auto sendToWorkers = [this] (const juce::XmlElement& trustStore) { workerSupervision->sendTrustResolution (trustStore); };

    trustPrompt = std::make_unique<TrustPrompt> (TrustPrompt::Dependencies { .signingContext = *signingContext,
                                                                             .settings = *applicationProperties,
                                                                             .alert = std::make_unique<platform::JuceModalAlert>(),
                                                                             .sendToWorkers = std::move (sendToWorkers),
                                                                             .postToMessageThread = tasks.poster() });
}

void DeridoPluginHost::watchQuitSignals()
{
    // Where no tray shows the menu, a signal is the way to stop the host; it quits like "Quit".
    // One watcher at a time: the old one goes first.
    quitSignalWatcher.reset();
    quitSignalWatcher = std::make_unique<platform::QuitSignalWatcher> ([this] { callbacks.requestQuit(); });
}

void DeridoPluginHost::showTrayMenu()
{
    trayMenu = std::make_unique<TrayMenu> (applicationName,
                                           TrayMenu::Actions { .clearTrustStore = [this] { trustPrompt->clearTrustStore(); },
                                                               .editSearchPaths = [this] { searchPaths->openEditor(); },
                                                               .requestQuit = [this] { callbacks.requestQuit(); } },
                                           std::make_unique<platform::PackageManagerUpdater>());
}

void DeridoPluginHost::failStartUp (const juce::String& error)
{
    platform::logLine (error);
    callbacks.endAfterFailedStartUp();
}

void DeridoPluginHost::stop()
{
    // Settings changed within the last seconds are written now: if the server thread does not
    // stop, the process ends without running the destructor that would write them.
    if (applicationProperties != nullptr)
        saveSettingsNow (*applicationProperties);

    controlServer->stopWithin (ControlServer::stopTimeoutMs);
    stopTimer();
    tasks.stopRunning();
}

void DeridoPluginHost::postToMessageThread (Task task)
{
    tasks.post (std::move (task));
}

void DeridoPluginHost::timerCallback()
{
    foreground->tick();

    // A panel that restarts takes an X11 tray icon with it; the timer that runs anyway notices.
    if (trayMenu != nullptr)
        trayMenu->followSystemTray();
}
