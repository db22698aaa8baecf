/*
 * Ends the process at once through _exit: crash signals become exit status 1, and fastExit ends it
 * with status 0 once those handlers are in place.
 */
#include "process/FastExit.h"

#include <csignal>
#include <initializer_list>
#include <unistd.h>

void installCrashExitHandlers()
{
    struct sigaction action {};
    action.sa_handler = crashExit;
    sigemptyset (&action.sa_mask);
    action.sa_flags = 0;

    for (auto signalNumber : { SIGSEGV, SIGABRT, SIGBUS, SIGILL, SIGFPE })
        sigaction (signalNumber, &action, nullptr);
}

void crashExit (int)
{
    _exit (1);
}

void fastExit()
{
    installCrashExitHandlers();
    _exit (0);
}
