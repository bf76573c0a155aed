// The process start: what the first argument makes of the executable.
//
//   (none)     the launcher (app/Launcher.h)
//   "-run"     the worker: the interactive program
//   "-report"  the crash report, then exit
//   other      "Invlidate command line param." in the log, exit
//
// Only the first argument counts, compared exactly; further ones are
// ignored.
#pragma once

namespace tarnwick::app {

enum class ProcessRole { Launcher, Worker, Report, Invalid };

ProcessRole RoleOf(int argc, char** argv);

// Runs the process in its role; the result is the exit code.
int RunProcess(int argc, char** argv);

// The worker, from its log and lock to the end of its main window.
int RunWorker(int argc, char** argv);

// Registers the program's resources (RunProcess does it; tests call it).
void InitResources();

// The icon theme when the desktop names none (a bare window manager): the
// common Adwaita theme, where it is installed, instead of the style's few
// icons. Needs the application object.
void ChooseIconTheme();

// Exit codes.
inline constexpr int kExitAlreadyRunning = 1;
inline constexpr int kExitInvalidArgument = 2;

}  // namespace tarnwick::app
