// The launcher: the process started without arguments. It checks the
// user's rights, keeps a single launcher per session, starts the worker
// ("-run"), drains the worker's shared-memory log into qdxlog.log and
// starts the crash report ("-report") when the worker crashes.
#pragma once

#include <string>

namespace tarnwick::app {

// Names of the session's shared objects (photo edition).
inline constexpr const char* kLauncherMutexName = "{8499611F-006E-40ce-8F3E-0EEDA8494111}";
inline constexpr const char* kWorkerMutexName = "{EEEBA294-D96A-4eee-865B-8E18EE529645}";
inline constexpr const char* kCrashEventName = "{fb5cecde-724d-40f9-acac-4a31c1afd39e}";
inline constexpr const char* kRestartEventName = "{AAD5E1ED-2DC0-44e5-8333-9C63A9D285E9}";
inline constexpr const char* kRegistryKeyWord = "QuillonPhoto";
inline constexpr const char* kMainWindowClass = "QDXWnd";
inline constexpr const char* kSupervisorLogName = "qdxlog.log";

// How long the launcher sleeps between two looks at the log.
inline constexpr int kSuperviseWakeUpMs = 5000;

// "<state folder>/qdxlog.log".
std::string SupervisorLogPath();

// Points the process's log at this session's shared block (the names of
// the block and of its mutex with the session's suffix).
void UseSessionLogNames();

// What one supervision did (for the log and the tests).
struct SuperviseStats {
  int wakeUps = 0;
  int workersStarted = 0;
  int restarts = 0;
  int crashSignalsIgnored = 0;
  bool reportStarted = false;
};

// Runs the supervision until the worker ends, crashes or cannot start.
// `executable` is the program started with "-run" and "-report".
SuperviseStats Supervise(const std::string& executable);

// The launcher, from the rights check to the end of the supervision.
// Returns the process's exit code.
int RunLauncher(int argc, char** argv);

}  // namespace tarnwick::app
