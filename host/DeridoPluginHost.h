#pragma once

#include "host/MessageThreadTasks.h"
#include "host/PluginScanning.h"
#include "host/PluginSearchPaths.h"
#include "host/Settings.h"
#include "host/TrayMenu.h"
#include "host/TrustPrompt.h"
#include "host/WorkerLauncher.h"
#include "host/WorkerSuperprocess.h"
#include "integrity/SigningContext.h"
#include "net/MoveOnlyFunction.h"
#include "platform/QuitSignalWatcher.h"
#include "worker/protocol/ControlMessages.h"
#include "worker/protocol/SafeWebsocketDeferredSend.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace net
{
template <typename UserData>
class WebSocket;
}

/** The host: owns all host state and runs the host's start-up as one task on the message
    thread. Made only in the host role (DeridoApplication chooses the role).

    Any thread may hand work to the message thread through postToMessageThread().
*/
class DeridoPluginHost : private juce::Timer
{
public:
    using Task = MessageThreadTasks::Task;

    static constexpr const char* applicationName = "Quorvel Derido";
    static constexpr int serverThreadStopTimeoutMs = 5000;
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

    struct ConnectionUserData;
    class WebsocketThread;
    using ControlSocket = net::WebSocket<ConnectionUserData>;

    /** Carries out one text message of a control connection, on the control server's thread.
        Throws on failure; the server answers {"error": what()} on the same connection. */
    void handleControlMessage (std::string_view message, ControlSocket* socket);

    using SendHandle = std::shared_ptr<SafeWebsocketDeferredSend::impl>;

    /** Message thread: takes a launched worker into the worker list (a worker whose pipe is
        already gone is dropped at once), and drops one whose pipe was lost. Both then tell
        every worker the foreground state; a new worker also brings the keyboard state to all. */
    void addWorker (std::unique_ptr<WorkerSuperprocess> worker);
    void removeWorker (WorkerSuperprocess* worker);

    /** The callbacks of a worker that "startWorker" launches: the page gets {"bearerToken",
        "port"} through the send handle once the worker listens, or an error reply when the
        worker ends before that; the other reports reach the host's handlers below. */
    WorkerSuperprocess::Callbacks makeWorkerCallbacks (SendHandle send, std::shared_ptr<const platform::SecretString> bearerToken);

    /** Message thread: a worker's keyboard request; relayed to every worker when it changes. */
    void setKeyboardEnabled (bool enabled);

    /** Message thread: writes the foreground line on standard output and sends every worker
        "ShouldStayOnTop", on while the page asks for it or a worker is in front. */
    void updateProcessGroupForeground();

    /** The 50 ms tick of the foreground coordination, on the message thread. Public so that
        tests can drive it tick by tick. */
    void timerCallback() override;

    int getNumWorkers() const { return static_cast<int> (workers.size()); }

    std::unique_ptr<juce::ApplicationProperties> applicationProperties;
    std::unique_ptr<SettingsSaveReporter> settingsSaveReporter;
    std::unique_ptr<platform::QuitSignalWatcher> quitSignalWatcher;

    std::atomic<bool> alwaysOnTopRequested { false };
    std::atomic<bool> dAlwaysOnTop { false };

    /** The 32 raw bytes of the signing-key seed; wiped before the host is destroyed. */
    std::string signingKeySeed;

    /** The host's key pair, made from the seed, and the trust store. */
    std::unique_ptr<StateIntegrity::SigningContext> signingContext;

    /** Foreground coordination; message thread only, but for the atomics (timer and server). */
    std::atomic<bool> dIsAnyForeground { false };
    bool IsAnyProcessWindowForeground = false;
    int alwaysOnTopReleaseTicks = 0;
    int foregroundReleaseTicks = 0;
    bool keyboardEnabled = true;

    /** Guards connectionClosers; taken only on the control server's thread. */
    std::mutex connectionsMutex;

    /** One close function per admitted control connection. */
    std::map<ControlSocket*, std::function<void()>> connectionClosers;

private:
    // The host's services, made during start-up; declared before the control server, which
    // reaches them.

    /** Made once start-up has the signing key. */
    std::unique_ptr<TrustPrompt> trustPrompt;

    std::unique_ptr<PluginSearchPaths> searchPaths;
    std::unique_ptr<PluginScanning> scanning;

    // After the services its commands reach, so that it goes before them.
    std::unique_ptr<TrayMenu> trayMenu;

public:
    /** The control server; declared last, so that it is gone before the state it reaches. */
    std::unique_ptr<WebsocketThread> websocketThread;

private:
    void initialiseHost();
    void loadSigningKey();
    void createTrustPrompt();
    void watchQuitSignals();
    void showTrayMenu();
    void failStartUp (const juce::String& error);
    bool updateAlwaysOnTopState();
    bool updateAnyForegroundState();

    MessageThreadTasks tasks;
    Callbacks callbacks;

    // Declared after the task list, so both are gone before it: ending a worker or a launch
    // may still post a task.
    std::list<std::unique_ptr<WorkerSuperprocess>> workers;   // message thread only
    std::unique_ptr<WorkerLauncher> workerLauncher = std::make_unique<WorkerLauncher>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DeridoPluginHost)
};
