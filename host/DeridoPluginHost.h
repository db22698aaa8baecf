#pragma once

#include "host/ControlMessageHandler.h"
#include "host/ControlServer.h"
#include "host/ForegroundCoordination.h"
#include "host/MessageThreadTasks.h"
#include "host/PluginScanning.h"
#include "host/PluginSearchPaths.h"
#include "host/Settings.h"
#include "host/TrayMenu.h"
#include "host/TrustPrompt.h"
#include "host/WorkerSupervision.h"
#include "integrity/SigningContext.h"
#include "platform/QuitSignalWatcher.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>

/** The host role's object, made only in that role (DeridoApplication chooses the role). It
    builds the host's services (control server, worker supervision, foreground coordination,
    trust prompt, search paths, plug-in scanning, tray menu), hands each what it needs, and runs
    the host's start-up as one task on the message thread.

    Any thread may hand work to the message thread through postToMessageThread().

    The destructor takes the host down in an order of its own, whatever the order the members
    are declared in: first the task list is closed, then the threads end (the control server's,
    the workers' launches and pipes), then the menu and the signal watcher; what is left reaches
    nothing that runs.
*/
class DeridoPluginHost : private juce::Timer
{
public:
    using Task = MessageThreadTasks::Task;

    static constexpr const char* applicationName = "Quorvel Derido";
    static constexpr const char* anotherHostRunningText = "Quorvel Derido is already running; this second host quits";

    /** How the host ends the program; both are called on the message thread. */
    struct Callbacks
    {
        /** The user (the menu's "Quit") or a signal asked the program to quit. */
        std::function<void()> requestQuit;

        /** Start-up failed and its error was reported: the program ends with status 1. */
        std::function<void()> endAfterFailedStartUp;
    };

    explicit DeridoPluginHost (Callbacks callbacks = {});
    ~DeridoPluginHost() override;

    /** Takes the settings and posts the host's start-up to the message thread. */
    void start (std::unique_ptr<juce::ApplicationProperties> settings);

    /** At quit, on the message thread: writes pending settings and stops the control server
        (ending the process at once when its thread does not stop) and the tick. */
    void stop();

    /** Runs the task once on the message thread, after every task posted before it.
        Callable from any thread. */
    void postToMessageThread (Task task);

private:
    using SendHandle = ControlMessageHandler::SendHandle;

    std::unique_ptr<juce::ApplicationProperties> applicationProperties;
    std::unique_ptr<SettingsSaveReporter> settingsSaveReporter;
    std::unique_ptr<platform::QuitSignalWatcher> quitSignalWatcher;

    /** The 32 raw bytes of the signing-key seed; wiped before the host is destroyed. */
    std::string signingKeySeed;

    /** The host's key pair, made from the seed, and the trust store. */
    std::unique_ptr<StateIntegrity::SigningContext> signingContext;

    // The host's services made during start-up.

    /** Made once start-up has the signing key. */
    std::unique_ptr<TrustPrompt> trustPrompt;

    std::unique_ptr<PluginSearchPaths> searchPaths;
    std::unique_ptr<PluginScanning> scanning;

    /** Its commands reach the trust prompt, the search paths and the callbacks. */
    std::unique_ptr<TrayMenu> trayMenu;

    void initialiseHost();
    void loadSigningKey();
    void createTrustPrompt();
    void watchQuitSignals();
    void showTrayMenu();
    void failStartUp (const juce::String& error);
    ControlMessageHandler::Dependencies makeControlMessageDependencies();

    /** The 50 ms tick of the foreground coordination and the tray, on the message thread. */
    void timerCallback() override;

    /** The host's own tasks reach it through `this`: the list is closed first in the
        destructor, so none of them runs once the host starts to go. */
    MessageThreadTasks tasks;
    Callbacks callbacks;
    ControlMessageHandler controlMessages;

    // Made in the constructor's body, once every member above exists, and ended in the
    // destructor's body before what their threads reach.
    std::unique_ptr<WorkerSupervision> workerSupervision;
    std::unique_ptr<ForegroundCoordination> foreground;
    std::unique_ptr<ControlServer> controlServer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeridoPluginHost)
};
