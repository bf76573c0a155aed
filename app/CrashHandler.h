// The worker's crash handler: on a fatal signal (SIGSEGV, SIGBUS, SIGILL,
// SIGFPE, SIGABRT, which an uncaught exception ends in too) it signals the
// launcher's crashEvent and lets the signal end the process as it would
// have. When memory runs out (operator new fails) it first says so in a
// message box.
#pragma once

#include <QString>

namespace tarnwick::app {

// Prepares the event's path and installs the handlers (on an alternate
// stack, so a stack overflow is caught too).
void InstallCrashHandler();

// "<product> has encountered a memory problem and needs to close. ..."
QString MemoryProblemText();

}  // namespace tarnwick::app
