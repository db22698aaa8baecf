/*
 * Runs the echo child through ChildProcessCoordinator and checks message passing, large messages,
 * how children end, launch failures, pipe permissions, time-outs and teardown across threads.
 * EchoCoordinator's message callback runs on the pipe's thread: it queues each reply under a mutex
 * and signals a condition variable, so the test thread can block in nextMessage until a reply
 * arrives. Its lost-connection callback sets an atomic flag. Reports that travel through the
 * message thread are delivered by pumping the message loop on the test thread. Several tests read
 * /proc to find a child's pipe path, threads and process state, so they need Linux.
 */
#include "process/ChildProcessCoordinator.h"

#include "support/MessageLoop.h"
#include "support/Polling.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr const char* childId = "quorvelbridgeworker";
// Upper bound in ms for every single wait here: a reply, a child's end or a pump of the message
// loop. It is long so that slow builds still pass, and it is only reached when something fails.
constexpr int waitMs = 10000;

const juce::File echoChild { DERIDO_ECHO_CHILD };

/** Collects what the echo child sends; messages arrive on the pipe's thread. */
class EchoCoordinator final
{
public:
    // Both callbacks capture this; the lost-connection one may run on another thread than the
    // test's, which is why connectionLost is atomic.
    EchoCoordinator()
        : child ({ [this] (const juce::MemoryBlock& message) { handleMessageFromWorker (message); }, [this] { connectionLost = true; } })
    {
    }

    // Ends the child before this object's members go, so no callback can reach them.
    ~EchoCoordinator() { child.killWorkerProcess(); }

    // A time-out of 0 leaves the choice of time-out to the coordinator, as the time-out test below
    // shows.
    bool launch (int timeoutMs = 0, const juce::String& architecture = "native")
    {
        return child.launchWorkerProcess (echoChild, childId, timeoutMs, architecture);
    }

    bool send (const juce::String& text)
    {
        // Sends the UTF-8 bytes without a terminating zero; the echo child returns them unchanged,
        // and toString on the reply rebuilds the same text.
        return child.sendMessageToWorker (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }

    std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const { return child.getChildExitWatch(); }
    void killWorkerProcess() { child.killWorkerProcess(); }

    // Takes replies in arrival order, or gives nullopt if none comes within waitMs, so a test that
    // expects a message fails instead of hanging. The predicate also covers a reply that arrived
    // before the wait began, and spurious wake-ups.
    std::optional<juce::String> nextMessage()
    {
        std::unique_lock lock (mutex);

        if (! arrived.wait_for (lock, std::chrono::milliseconds (waitMs), [this] { return ! messages.empty(); }))
            return std::nullopt;

        auto message = messages.front();
        messages.pop_front();
        return message;
    }

    std::atomic<bool> connectionLost { false };

private:
    void handleMessageFromWorker (const juce::MemoryBlock& message)
    {
        {
            const std::lock_guard lock (mutex);
            messages.push_back (message.toString());
        }

        // Notifies after the lock is released, so the woken waiter can take the lock at once.
        arrived.notify_all();
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<juce::String> messages;

public:
    // Public so that tests can call launch directly and read its LaunchFailure and reason.
    // Declared after the mutex, the condition variable and the queue, so it is also destroyed
    // before them.
    ChildProcessCoordinator child;
};

class ChildProcessCoordinatorTest : public ::testing::Test
{
protected:
    // The lost-connection report of a failed ping arrives through the message thread, which in
    // these tests is the test's own thread.
    void SetUp() override { juce::MessageManager::getInstance(); }

    // Runs the message loop on this thread until isDone holds or waitMs pass. The tests treat the
    // result as whether isDone came true in time.
    static bool pumpMessagesUntil (const std::function<bool()>& isDone)
    {
        return support::runMessageLoopUntil (isDone, std::chrono::milliseconds (waitMs));
    }

    static std::optional<ChildProcessEnd> waitForEnd (const std::shared_ptr<const ChildProcessExitWatch>& watch)
    {
        // A null watch, as after a launch that started nothing, gives nullopt instead of a
        // dereference.
        return watch != nullptr ? watch->waitForEnd (waitMs) : std::nullopt;
    }

    // The child's pipe path, from its own command line.
    static juce::String pipePathOf (int processId)
    {
        juce::MemoryBlock commandLine;
        juce::File ("/proc/" + juce::String (processId) + "/cmdline").loadFileAsData (commandLine);
        // /proc/<pid>/cmdline holds the arguments separated by NUL bytes; these are turned into
        // newlines so that addTokens can split them. For an argument
        // "--quorvelbridgeworker:/dir/p1", the result is "/dir/p1".
        std::string text (static_cast<const char*> (commandLine.getData()), commandLine.getSize());
        std::replace (text.begin(), text.end(), '\0', '\n');
        juce::StringArray arguments;
        arguments.addTokens (juce::String (text), "\n", "");
        const auto prefix = "--" + juce::String (childId) + ":";

        for (auto& argument : arguments)
            if (argument.startsWith (prefix))
                return argument.fromFirstOccurrenceOf (prefix, false, false);

        // Empty when no argument has the prefix, for instance when the process is gone and the
        // file reads as nothing; the caller's startsWith ("/") check then fails.
        return {};
    }

    // Tries, as the unprivileged user "nobody", to open a pipe for reading.
    static bool canNobodyOpen (const juce::String& path)
    {
        // The forked process tries the open and reports through its exit code: 0 opened, 1
        // refused, 2 could not change user.
        const auto processId = fork();

        if (processId == 0)
        {
            // The group is changed first: once the user is no longer root, setgid would be
            // refused.
            if (setgid (65534) != 0 || setuid (65534) != 0)
                _exit (2);

            // O_NONBLOCK lets a read-only open of a FIFO return at once even with no writer, so
            // only the permissions decide the result.
            _exit (open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1);
        }

        int status = 0;
        waitpid (processId, &status, 0);
        // A process ended by a signal, or one that could not change user, counts as unable to
        // open.
        return WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
};

TEST_F (ChildProcessCoordinatorTest, TalksToAnUnchangedJuceChildWorker)
{
    EchoCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch());

    // All three are sent before any is read, so the order in which the replies come back is
    // checked as well.
    for (auto* text : { "first", "second", "third" })
        ASSERT_TRUE (coordinator.send (text));

    for (auto* text : { "first", "second", "third" })
        EXPECT_EQ (coordinator.nextMessage(), juce::String (text));
}

TEST_F (ChildProcessCoordinatorTest, MessagesLargerThanThePipeArriveWhole)
{
    // A pipe holds 64 KiB: these fill it, so both ends wait for each other in the middle of a
    // message, and a message's header and bytes arrive in many pieces.
    EchoCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch());

    std::vector<juce::String> texts;

    // 70000 and 300000 bytes exceed the pipe; the 1-byte message between them checks that a short
    // message is neither lost nor merged. Each text repeats the 16 digits size / 16 + 1 times and
    // is then cut to size: 70000 gives 4376 copies, 70016 characters, cut to 70000.
    for (const int size : { 70000, 1, 300000 })
        texts.push_back (juce::String::repeatedString ("0123456789abcdef", size / 16 + 1).substring (0, size));

    for (const auto& text : texts)
        ASSERT_TRUE (coordinator.send (text));

    for (const auto& text : texts)
        EXPECT_EQ (coordinator.nextMessage(), text);
}

TEST_F (ChildProcessCoordinatorTest, ThePipeThreadSleepsWhileTheChildIsQuiet)
{
    // A host has one of these threads per child: one that woke to look for bytes (JUCE's own
    // pipe looks every 30 ms) would cost a host with many workers CPU while only audio runs.
    // The quiet child still pings once a second.
    EchoCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch());
    ASSERT_TRUE (coordinator.send ("awake"));
    ASSERT_EQ (coordinator.nextMessage(), juce::String ("awake"));

    // Sums the voluntary context switches of every thread named "Child pipe". Each switch is a
    // time the thread went to sleep, so the difference over a span counts its wake-ups.
    const auto wakeUps = []
    {
        long total = 0;
        int threads = 0;

        for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        {
            // /proc/self/task/<tid>/comm holds the thread's name, which Linux cuts to 15
            // characters; "Child pipe" fits.
            if (task.getFile().getChildFile ("comm").loadFileAsString().trim() != "Child pipe")
                continue;

            ++threads;
            juce::StringArray lines;
            lines.addLines (task.getFile().getChildFile ("status").loadFileAsString());

            for (const auto& line : lines)
                if (line.startsWith ("voluntary_ctxt_switches:"))
                    total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
        }

        // Exactly one such thread is expected: a thread left over from an earlier test, or a
        // second thread for this child, would add its own switches to the sum.
        EXPECT_EQ (threads, 1);
        return total;
    };

    const auto before = wakeUps();
    std::this_thread::sleep_for (std::chrono::seconds (2));
    const auto woken = wakeUps() - before;

    // Two or three pings, and a wake-up or two more on a busy machine.
    EXPECT_LE (woken, 8) << "the pipe thread woke " << woken << " times in 2 s";
}

TEST_F (ChildProcessCoordinatorTest, ChildrenEndWithTheStatusTheHostExpects)
{
    {
        SCOPED_TRACE ("the kill message ends a child with status 0");
        EchoCoordinator coordinator;
        ASSERT_TRUE (coordinator.launch());
        ASSERT_TRUE (coordinator.send ("ping"));
        ASSERT_TRUE (coordinator.nextMessage().has_value());
        // The watch is held by shared_ptr before the kill, so it can still report the end after
        // killWorkerProcess.
        const auto watch = coordinator.getChildExitWatch();
        coordinator.killWorkerProcess();
        const auto end = waitForEnd (watch);
        ASSERT_TRUE (end.has_value());
        // 0 is the status of the echo child's fastExit on a kill message.
        EXPECT_EQ (end->exitStatus, 0);
    }

    for (auto* crash : { "segv", "abort" })
    {
        SCOPED_TRACE (juce::String ("a child that raises a fatal signal ends with status 1: ") + crash);
        EchoCoordinator coordinator;
        ASSERT_TRUE (coordinator.launch());
        // The echo child raises that signal. Its end must still count as a normal exit with status
        // 1, not as death by the signal.
        ASSERT_TRUE (coordinator.send (crash));
        const auto end = waitForEnd (coordinator.getChildExitWatch());
        ASSERT_TRUE (end.has_value());
        EXPECT_TRUE (end->exitedNormally());
        EXPECT_EQ (end->exitStatus, 1);
        // The closed pipe must also reach the lost-connection callback; the loop is pumped because
        // that report may come through the message thread.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return coordinator.connectionLost.load(); }));
    }

    {
        SCOPED_TRACE ("an executable that cannot start ends with status 255");
        ChildProcessCoordinator coordinator ({ [] (const juce::MemoryBlock&) {}, {} });

        // The result is ignored: only the exit watch matters here. A program that cannot be run
        // still leaves an ended child behind, with status 255.
        coordinator.launchWorkerProcess (juce::File ("/nonexistent/quorvel-derido"), childId, 500, "native");
        const auto end = waitForEnd (coordinator.getChildExitWatch());
        ASSERT_TRUE (end.has_value());
        EXPECT_EQ (end->exitStatus, 255);
    }
}

TEST_F (ChildProcessCoordinatorTest, AChildThatDoesNotStartFailsTheLaunchAsSoonAsItEndsAndIsKilledWhenItHangs)
{
    // A program that starts but never opens its pipe.
    const auto folder = juce::File::createTempFile ("derido-launch-test");
    ASSERT_TRUE (folder.createDirectory());
    const auto hangingProgram = folder.getChildFile ("hangs");
    // exec makes the shell become sleep, so the process the coordinator started is the one killed,
    // and its end reports SIGKILL.
    ASSERT_TRUE (hangingProgram.replaceWithText ("#!/bin/sh\nexec sleep 60\n", false, false, "\n"));
    ASSERT_TRUE (hangingProgram.setExecutePermission (true));

    struct Case
    {
        const char* name;
        juce::File executable;
        int timeoutMs;
        const char* reason;
        ChildProcessEnd end;
        std::chrono::milliseconds within;
    };

    // The first case has an 8000 ms time-out but must fail within 3000 ms: the launch has to
    // notice that the child ended, not wait out its time-out. The second waits its 500 ms and then
    // kills the child, whose end has exitStatus -1 and SIGKILL.
    const Case cases[] = {
        { "a program that cannot be run", juce::File ("/nonexistent/quorvel-derido"), 8000,
          "ended with status 255 before it connected", { 255, 0 }, std::chrono::milliseconds (3000) },
        { "a program that never connects", hangingProgram, 500,
          "did not connect within 500 ms", { -1, SIGKILL }, std::chrono::milliseconds (3000) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EchoCoordinator coordinator;
        const auto started = std::chrono::steady_clock::now();
        const auto result = coordinator.child.launch (c.executable, childId, c.timeoutMs, "native");

        EXPECT_LT (std::chrono::steady_clock::now() - started, c.within);
        EXPECT_EQ (result.failure, ChildProcessCoordinator::LaunchFailure::childDidNotStart);
        EXPECT_TRUE (result.reason.contains (c.reason)) << result.reason;
        // A failed launch leaves no connection, so sending must fail.
        EXPECT_FALSE (coordinator.send ("hello"));

        const auto end = waitForEnd (coordinator.getChildExitWatch());
        ASSERT_TRUE (end.has_value());
        EXPECT_EQ (end->exitStatus, c.end.exitStatus);
        EXPECT_EQ (end->signalNumber, c.end.signalNumber);
    }

    folder.deleteRecursively();
}

TEST_F (ChildProcessCoordinatorTest, AnotherArchitectureStartsNothingAndFailsCleanly)
{
    // Every value but "native" would go through /usr/bin/arch. Here each must be refused as
    // architectureUnavailable without starting any process, which leaves no exit watch.
    for (auto* architecture : { "x86_64", "arm64", "Native", "" })
    {
        SCOPED_TRACE (architecture);
        EchoCoordinator coordinator;
        EXPECT_EQ (coordinator.child.launch (echoChild, childId, 0, architecture).failure,
                   ChildProcessCoordinator::LaunchFailure::architectureUnavailable);
        EXPECT_EQ (coordinator.getChildExitWatch(), nullptr);
        EXPECT_FALSE (coordinator.send ("hello"));
    }
}

TEST_F (ChildProcessCoordinatorTest, PipesAreOnlyForThisUser)
{
    EchoCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch());
    ASSERT_TRUE (coordinator.send ("ready?"));
    ASSERT_TRUE (coordinator.nextMessage().has_value());

    // The pipe path is read from the child's command line.
    const auto pipePath = pipePathOf (coordinator.getChildExitWatch()->getProcessId());
    ASSERT_TRUE (pipePath.startsWith ("/")) << pipePath;
    // The FIFOs sit in a folder of their own. Mode 0700 with this user as owner keeps other users
    // from reaching the FIFOs, whatever the FIFOs' own modes are.
    const auto folder = juce::File (pipePath).getParentDirectory();

    struct stat folderStatus {};
    // lstat, not stat, so that a symbolic link in place of the folder shows as a link and fails
    // S_ISDIR.
    ASSERT_EQ (lstat (folder.getFullPathName().toRawUTF8(), &folderStatus), 0);
    EXPECT_TRUE (S_ISDIR (folderStatus.st_mode));
    EXPECT_EQ (folderStatus.st_mode & 0777, 0700u);
    EXPECT_EQ (folderStatus.st_uid, geteuid());

    // Each pipe path names two FIFOs, with "_in" and "_out" appended.
    for (auto* suffix : { "_in", "_out" })
    {
        const auto fifo = pipePath + suffix;
        SCOPED_TRACE (fifo);
        struct stat fifoStatus {};
        ASSERT_EQ (lstat (fifo.toRawUTF8(), &fifoStatus), 0);
        EXPECT_TRUE (S_ISFIFO (fifoStatus.st_mode));

        // Only root can switch to another user in canNobodyOpen, so the check runs only as root.
        if (geteuid() == 0)
        {
            EXPECT_FALSE (canNobodyOpen (fifo));
        }
    }

    coordinator.killWorkerProcess();
    // Ending the child removes the whole folder along with the FIFOs.
    EXPECT_FALSE (folder.exists());
}

TEST_F (ChildProcessCoordinatorTest, AChildCannotReachAnotherChildsPipes)
{
    EchoCoordinator first, second;
    ASSERT_TRUE (first.launch());
    ASSERT_TRUE (first.send ("ready?"));
    ASSERT_TRUE (first.nextMessage().has_value());
    // The first child has answered, so its pipes are open before the second child starts.
    const auto firstFolder = juce::File (pipePathOf (first.getChildExitWatch()->getProcessId())).getParentDirectory();

    ASSERT_TRUE (second.launch());
    ASSERT_TRUE (second.send ("descriptors"));
    const auto descriptors = second.nextMessage();
    ASSERT_TRUE (descriptors.has_value());

    // The second child's own list of open descriptors must not name the first child's folder. Its
    // own folder must appear, which shows the listing works and so gives the first check meaning.
    EXPECT_FALSE (descriptors->contains (firstFolder.getFullPathName())) << *descriptors;
    const auto secondFolder = juce::File (pipePathOf (second.getChildExitWatch()->getProcessId())).getParentDirectory();
    EXPECT_TRUE (descriptors->contains (secondFolder.getFullPathName())) << *descriptors;
}

TEST_F (ChildProcessCoordinatorTest, ALaunchEndsThePreviousChildFirst)
{
    EchoCoordinator coordinator;
    ASSERT_TRUE (coordinator.launch());
    const auto firstChild = coordinator.getChildExitWatch();

    // Launching again on the same coordinator ends the earlier child, with status 0 as from a kill
    // message; the new child then answers.
    ASSERT_TRUE (coordinator.launch());
    const auto end = waitForEnd (firstChild);
    ASSERT_TRUE (end.has_value());
    EXPECT_EQ (end->exitStatus, 0);

    ASSERT_TRUE (coordinator.send ("still here"));
    EXPECT_EQ (coordinator.nextMessage(), juce::String ("still here"));
}

TEST_F (ChildProcessCoordinatorTest, AChildThatStopsAnsweringIsLostAfterTheTimeOut)
{
    // A stopped child neither reads nor pings; the coordinator gives up on it after its time-out,
    // which is 8000 ms when the time-out given is 0 or less. The time-out is also how long a
    // launch waits for the child to connect, which a sanitizer build on a busy machine may take
    // over a second to do.
    struct Case
    {
        int timeoutMs;
        bool lostWithinFiveSeconds;
    };

    // 2000 ms is lost within the 5 s wait; 0 and -5 both fall back to 8000 ms, so those children
    // are not yet lost after 5 s.
    const Case cases[] = { { 2000, true }, { 0, false }, { -5, false } };
    // All three run at once, so they share the same five seconds of waiting.
    EchoCoordinator coordinators[std::size (cases)];

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        ASSERT_TRUE (coordinators[i].launch (cases[i].timeoutMs));
        ASSERT_TRUE (coordinators[i].send ("ready?"));
        ASSERT_TRUE (coordinators[i].nextMessage().has_value());
        kill (coordinators[i].getChildExitWatch()->getProcessId(), SIGSTOP);
    }

    // The lost reports come through the message thread, so the loop is pumped for the whole five
    // seconds.
    pumpMessagesUntil ([start = std::chrono::steady_clock::now()]
                       { return std::chrono::steady_clock::now() - start > std::chrono::seconds (5); });

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE (cases[i].timeoutMs);
        // waitForEnd (0) only looks, without waiting; its result just describes the child in the
        // failure message.
        const auto end = coordinators[i].getChildExitWatch()->waitForEnd (0);
        EXPECT_EQ (coordinators[i].connectionLost.load(), cases[i].lostWithinFiveSeconds)
            << "the child " << (! end.has_value() ? std::string ("still runs")
                                : end->exitedNormally() ? "ended with status " + std::to_string (end->exitStatus)
                                                        : "was ended by signal " + std::to_string (end->signalNumber));
        // SIGCONT lets each stopped child take its kill message and end when its coordinator is
        // destroyed.
        kill (coordinators[i].getChildExitWatch()->getProcessId(), SIGCONT);
    }
}

TEST_F (ChildProcessCoordinatorTest, DroppedOnAnotherThreadItWaitsForTheLostReportBeingHandledAndDropsAPendingOne)
{
    // A scanner's coordinator goes on its scan thread, while the report that its child went
    // silent may be on its way through the message thread.
    class SlowToHandleLoss final
    {
    public:
        // events belongs to the test and outlives this object, so the test can still record
        // "dropped" after the reset.
        explicit SlowToHandleLoss (std::vector<std::string>& e)
            : events (e),
              child ({ [] (const juce::MemoryBlock&) {}, [this] { handleConnectionLost(); } })
        {
        }

        ~SlowToHandleLoss() { child.killWorkerProcess(); }

        bool launchWorkerProcess (const juce::File& executable, const juce::String& id, int timeoutMs, const juce::String& architecture)
        {
            return child.launchWorkerProcess (executable, id, timeoutMs, architecture);
        }

        std::shared_ptr<const ChildProcessExitWatch> getChildExitWatch() const { return child.getChildExitWatch(); }

        void handleConnectionLost()
        {
            // Only the report of the silent child comes on the message thread; the pipe's own
            // thread and the drop itself report the loss too.
            if (! juce::MessageManager::existsAndIsCurrentThread())
                return;

            record ("handling");
            // The sleep keeps the handler running long enough for the other thread to start
            // dropping the coordinator in the middle of it.
            std::this_thread::sleep_for (std::chrono::milliseconds (300));
            record ("handled");
        }

        void record (const std::string& event)
        {
            const std::lock_guard lock (mutex);
            events.push_back (event);
        }

        bool has (const std::string& event)
        {
            const std::lock_guard lock (mutex);
            return std::find (events.begin(), events.end(), event) != events.end();
        }

    private:
        std::mutex mutex;
        std::vector<std::string>& events;
        ChildProcessCoordinator child;
    };

    // The time-out is also how long the launch waits for the child to connect, which a
    // sanitizer build on a busy machine may take over a second to do.
    constexpr int timeoutMs = 3000;

    // Stops the child with SIGSTOP once it has connected, so it goes silent and the coordinator
    // sends its lost report after the 3000 ms time-out. The watch is returned so that the child
    // can be continued after its coordinator is gone.
    const auto launchAndSilence = [] (SlowToHandleLoss& coordinator)
    {
        EXPECT_TRUE (coordinator.launchWorkerProcess (echoChild, childId, timeoutMs, "native"));
        const auto watch = coordinator.getChildExitWatch();
        EXPECT_NE (watch, nullptr);
        kill (watch->getProcessId(), SIGSTOP);
        return watch;
    };

    {
        // The report is being handled on the message thread when another thread drops the
        // coordinator: the drop waits until the handler has finished.
        std::vector<std::string> events;
        auto coordinator = std::make_unique<SlowToHandleLoss> (events);
        const auto watch = launchAndSilence (*coordinator);
        std::atomic<bool> dropped { false };

        // The dropper waits until the handler has begun and then resets from its own thread. The
        // expected order below shows that the reset blocked until "handled" was recorded.
        std::thread dropper ([&]
        {
            support::pollUntil ([&] { return coordinator->has ("handling"); }, std::chrono::seconds (30));
            coordinator->record ("dropping");
            coordinator.reset();
            // Pushed without the lock: the object that held the mutex is gone and the handler has
            // finished.
            events.push_back ("dropped");
            dropped = true;
        });

        // The handler runs on this thread, inside this loop, until the drop is done.
        EXPECT_TRUE (support::runMessageLoopUntil ([&] { return dropped.load(); }, std::chrono::seconds (30)));
        dropper.join();
        EXPECT_EQ (events, (std::vector<std::string> { "handling", "dropping", "handled", "dropped" }));
        kill (watch->getProcessId(), SIGCONT);
    }

    {
        // The report is still waiting for the message thread when the coordinator goes: it is
        // never handled.
        std::vector<std::string> events;
        auto coordinator = std::make_unique<SlowToHandleLoss> (events);
        const auto watch = launchAndSilence (*coordinator);
        // Silent for longer than the time-out and one ping: the report has been sent.
        std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMs + 2000));
        coordinator.reset();
        // If the report were still queued, pumping now would deliver it; events must stay empty.
        pumpMessagesUntil ([start = std::chrono::steady_clock::now()]
                           { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds (500); });
        EXPECT_TRUE (events.empty());
        kill (watch->getProcessId(), SIGCONT);
    }
}

TEST_F (ChildProcessCoordinatorTest, NoEndedChildIsLeftAsAZombie)
{
    int processId = 0;

    {
        EchoCoordinator coordinator;
        ASSERT_TRUE (coordinator.launch());
        processId = coordinator.getChildExitWatch()->getProcessId();
    }

    const juce::File processFolder ("/proc/" + juce::String (processId));
    // The coordinator's destructor ended the child. /proc/<pid> stays while the child is a zombie,
    // so its disappearance shows the child was also reaped.
    support::pollUntil ([&] { return ! processFolder.exists(); }, std::chrono::milliseconds (waitMs));
    EXPECT_FALSE (processFolder.exists()) << "child " << processId << " is still there or a zombie";
}
} // namespace
