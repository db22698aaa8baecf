#pragma once

/** Ways for a process of this program to end at once, without running destructors, exit-time
    handlers or flushing buffered streams. Children use them so that a plug-in that crashes or a
    host that is gone cannot leave a process hanging; the host uses fastExit when its server
    thread will not stop. All three may be called from any thread. */

/** Makes SIGSEGV, SIGABRT, SIGBUS, SIGILL and SIGFPE end the process with status 1 (crashExit),
    so the parent sees a plain exit instead of a core dump or a process stuck in a plug-in's own
    handler. A plug-in that traps or divides by zero ends the same way as one that crashes. */
void installCrashExitHandlers();

/** The handler installed by installCrashExitHandlers: ends the process with status 1. */
[[noreturn]] void crashExit (int signalNumber);

/** Installs the crash handlers (a destructor that would have run could crash on the way out),
    then ends the process with status 0. */
[[noreturn]] void fastExit();
