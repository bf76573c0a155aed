#include "app/Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSettings>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/Config.h"
#include "app/Dialogs.h"
#include "app/Languages.h"
#include "app/Messages.h"
#include "app/UserFolders.h"
#include "platform/AskingUser.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Rights.h"
#include "platform/Session.h"
#include "platform/SharedMemory.h"

namespace tarnwick::app {

namespace {

using std::chrono::milliseconds;

// The log file, created anew on the first drain of a supervision and
// appended to by every later one.
class SupervisorLogFile {
 public:
  ~SupervisorLogFile() {
    if (fd_ >= 0) close(fd_);
  }
  void DrainFrom(CFMappingLog& block) {
    if (block.HeldLength() == 0) return;
    if (fd_ < 0) {
      platform::MakeStateFolder();
      fd_ = open(SupervisorLogPath().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd_ >= 0) platform::GiveToAskingUser(SupervisorLogPath());
    }
    if (fd_ >= 0) block.SaveAsFile(fd_);
  }

 private:
  int fd_ = -1;
};

int StartWorker(platform::ChildProcess& worker, const std::string& executable) {
  const int err = worker.Start(executable, {executable, "-run"});
  if (err != 0) WriteLog(4, "starting the worker failed: error %d", err);
  return err;
}

// The old worker has to go before a fresh one starts: it holds the worker
// lock until it ends.
void EndWorker(platform::ChildProcess& worker) {
  if (!worker.running() || worker.TryReap()) return;
  worker.Kill(SIGTERM);
  if (worker.WaitFor(milliseconds(5000))) return;
  worker.Kill(SIGKILL);
  worker.WaitFor(milliseconds(5000));
}

// Without the rights to read the disks, the program asks to run again as
// root through pkexec. Returns true when that elevated run took place (and
// this launcher has nothing more to do); `exitCode` is its result.
bool RunElevated(int& exitCode) {
  const char* skip = std::getenv("TARNWICK_NO_PKEXEC");
  if (skip != nullptr && *skip != '\0') return false;
  const std::string pkexec = platform::FindInPath("pkexec");
  if (pkexec.empty() || platform::FindInPath("env").empty()) return false;
  const std::string self = platform::ExecutablePath();
  if (self.empty()) return false;
  // pkexec clears the environment: the display goes along explicitly.
  std::vector<std::string> args = {pkexec, "env"};
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') args.push_back(std::string(name) + "=" + value);
  }
  args.push_back(self);
  platform::ChildProcess elevated;
  if (elevated.Start(pkexec, args) != 0) return false;
  while (!elevated.WaitFor(milliseconds(60000))) {
  }
  const int status = elevated.status();
  if (!WIFEXITED(status)) return false;
  // 126: the user dismissed the dialog; 127: not authorised or no agent.
  if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) return false;
  exitCode = WEXITSTATUS(status);
  return true;
}

}  // namespace

std::string SupervisorLogPath() {
  std::string folder = platform::StateFolder();
  if (folder.empty()) return {};
  folder.push_back('/');
  folder.append(kSupervisorLogName);
  return folder;
}

void UseSessionLogNames() {
  SetLogObjectNames(platform::SessionObjectName(CFMappingLog::kMappingName),
                    platform::SessionObjectName(CFMappingLog::kMutexName));
}

SuperviseStats Supervise(const std::string& executable) {
  SuperviseStats stats;
  const std::string mappingName = platform::SessionObjectName(CFMappingLog::kMappingName);
  const std::string mutexName = platform::SessionObjectName(CFMappingLog::kMutexName);
  CFMappingLog block(CFMappingLog::kCreate, mappingName, mutexName);
  // The launcher's own lines go into the same block.
  UseSessionLogNames();
  InitLogW(u"", 2, kLogSinkMapping);
  SupervisorLogFile logFile;

  platform::ChildProcess worker;
  bool restartFlag = false;
  bool relaunch = false;
  bool report = false;
  for (;;) {
    // The events exist before the worker starts, so that even its first
    // moments can signal them.
    platform::NamedEvent crashEvent;
    platform::NamedEvent restartEvent;
    crashEvent.Create(kCrashEventName);
    restartEvent.Create(kRestartEventName);
    if (StartWorker(worker, executable) != 0) break;
    ++stats.workersStarted;

    std::vector<platform::WaitObject> waitSet = {{-1, &worker}};
    if (crashEvent.valid()) waitSet.push_back({crashEvent.fd(), nullptr});
    if (restartEvent.valid()) waitSet.push_back({restartEvent.fd(), nullptr});
    int wakeUpsSinceStart = 0;
    for (;;) {
      const platform::WaitResult r = platform::WaitForAny(waitSet, milliseconds(kSuperviseWakeUpMs));
      ++stats.wakeUps;
      ++wakeUpsSinceStart;
      logFile.DrainFrom(block);
      if (r.kind == platform::WaitResult::TimedOut) continue;
      if (r.kind == platform::WaitResult::Failed) break;
      const int fd = waitSet[r.index].fd;
      // A crashing worker signals the event and then ends at once, so both
      // may be ready together: an end with the crash signal pending is a
      // crash.
      const bool ended = fd < 0;
      const bool crashSignalled = (fd >= 0 && fd == crashEvent.fd()) || (ended && crashEvent.Reset());
      if (crashSignalled) {
        crashEvent.Reset();
        if (restartFlag && wakeUpsSinceStart == 1) {
          // The worker that was just replaced may still report its end.
          restartFlag = false;
          ++stats.crashSignalsIgnored;
          continue;
        }
        report = true;
        break;
      }
      if (fd >= 0 && fd == restartEvent.fd()) {
        restartEvent.Reset();
        restartFlag = true;
        relaunch = true;
        break;
      }
      break;  // the worker ended
    }
    crashEvent.Close();
    restartEvent.Close();
    if (relaunch) {
      WriteLog(2, "restart requested: starting a fresh worker");
      EndWorker(worker);
      logFile.DrainFrom(block);
      relaunch = false;
      ++stats.restarts;
      continue;
    }
    break;
  }
  // A crashed worker writes its last lines while it ends.
  if (report) worker.WaitFor(milliseconds(3000));
  worker.TryReap();
  logFile.DrainFrom(block);
  if (report) {
    platform::ChildProcess reporter;
    if (reporter.Start(executable, {executable, "-report"}) == 0) {
      stats.reportStarted = true;
      reporter.Detach();
    }
  }
  worker.Detach();
  // The block's names go with the supervision (a worker that still runs
  // keeps its mapping; the next launcher makes a new block).
  platform::SharedMemory::Unlink(platform::SharedObjectName(mappingName));
  platform::SharedMutex::Unlink(platform::SharedObjectName(mutexName));
  return stats;
}

int RunLauncher(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  QSettings settings = ProgramSettings();
  TextCatalog::Instance().SelectLanguage(0, settings);

  // Rights: reading the disks needs root or the disks' group. Without
  // them, ask to run as root; when that is refused, say what is missing
  // and go on: disk images and the devices the user may read still work.
  const platform::DiskReadRights rights = platform::CheckDiskReadRights();
  if (!rights.AllReadable()) {
    int exitCode = 0;
    if (RunElevated(exitCode)) return exitCode;
    ShowMessage(LoadText(kTextNeedAdministrator) + QStringLiteral("\n\n") + LoadText(kTextRightsGoOn),
                MessageIcon::Information);
  }

  platform::NamedLock launcherLock;
  if (launcherLock.Acquire(kLauncherMutexName) == platform::NamedLock::Result::AlreadyHeld) {
    ShowMessage(LoadText(kTextAlreadyRunning), MessageIcon::Information);
    return 1;
  }
  const std::string self = platform::ExecutablePath();
  if (self.empty()) return 1;
  Supervise(self);
  return 0;
}

}  // namespace tarnwick::app
