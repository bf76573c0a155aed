// The real executable as separate processes: launcher, worker, crash
// report, the single-instance rule, supervision and the log.
//
// Each test has a session of its own: its own runtime folder (locks,
// events, and through them the names of the shared log block) and its own
// home (the log file, the settings). Message boxes and the report are
// written to stderr (TARNWICK_NONINTERACTIVE), pkexec is never asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "app/Launcher.h"
#include "platform/Log.h"
#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Session.h"
#include "platform/SharedMemory.h"
#include "support/TestSupport.h"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kReportLine = "Tarnwick Photo Recovery stopped unexpectedly";
const char* kAlreadyRunning = "tarnwick: Tarnwick Photo Recovery: This program is already running!";

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

bool Alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(runtime_.path().c_str(), 0700);
    for (const char* name : {"XDG_RUNTIME_DIR", "HOME", "XDG_CONFIG_HOME", "QT_QPA_PLATFORM", "TARNWICK_NONINTERACTIVE",
                             "TARNWICK_NO_PKEXEC", "LANGUAGE"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_.path() / ".config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TARNWICK_NONINTERACTIVE", "1", 1);
    setenv("TARNWICK_NO_PKEXEC", "1", 1);
    setenv("LANGUAGE", "en", 1);
  }
  void TearDown() override {
    if (launcher_.running()) {
      // Ended as a user would; killed only when that does not work.
      const pid_t worker = WorkerPid();
      if (Alive(worker)) kill(worker, SIGTERM);
      if (!launcher_.WaitFor(10s)) {
        launcher_.Kill(SIGKILL);
        launcher_.WaitFor(5s);
      }
      if (Alive(worker)) kill(worker, SIGKILL);
    }
    // Nothing of the session stays in /dev/shm.
    platform::SharedMemory::Unlink(platform::SharedObjectName(platform::SessionObjectName(CFMappingLog::kMappingName)));
    platform::SharedMutex::Unlink(platform::SharedObjectName(platform::SessionObjectName(CFMappingLog::kMutexName)));
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }

  // Starts the program with its stderr in `errName` (a shell puts it there
  // and then becomes the program, so the process is the program itself).
  void Start(platform::ChildProcess& process, const std::string& args, const std::string& errName) {
    const std::string command = std::string("exec '") + TARNWICK_APP_PATH + "' " + args + " 2>>'" +
                                (home_.path() / errName).string() + "' >/dev/null";
    ASSERT_EQ(process.Start("/bin/sh", {"sh", "-c", command}), 0);
  }
  // Runs the program to its end; returns its exit code (-1 when it did
  // not end in time or by a signal).
  int Run(const std::string& args, const std::string& errName) {
    platform::ChildProcess process;
    Start(process, args, errName);
    if (!process.WaitFor(60s)) {
      process.Kill(SIGKILL);
      process.WaitFor(5s);
      return -1;
    }
    return WIFEXITED(process.status()) ? WEXITSTATUS(process.status()) : -1;
  }
  void StartLauncher() {
    Start(launcher_, "", "launcher.err");
    ASSERT_TRUE(WaitUntil([this] { return Alive(WorkerPid()); }, 30s)) << "no worker started";
  }

  std::string Err(const std::string& name) const {
    std::error_code ec;
    return fs::exists(home_.path() / name, ec) ? test::ReadFile(home_.path() / name) : std::string();
  }
  fs::path StateFolder() const { return home_.path() / ".local" / "state" / "tarnwick"; }
  std::string Log() const {
    std::error_code ec;
    const fs::path path = StateFolder() / "qdxlog.log";
    return fs::exists(path, ec) ? test::ReadFile(path) : std::string();
  }
  // The holder written into a lock file; 0 when none.
  pid_t LockHolder(const char* name) const {
    // The session folder of this test's environment, the program's too.
    const fs::path path = platform::NamedLock::PathOf(name);
    std::error_code ec;
    if (!fs::exists(path, ec)) return 0;
    const std::string text = test::ReadFile(path);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }
  pid_t WorkerPid() const { return LockHolder(kWorkerMutexName); }
  // The worker has logged its start (and so opened the shared block).
  std::string StartLine(pid_t worker) const { return "started (process " + std::to_string(worker) + ","; }

  test::TempDir runtime_;
  test::TempDir home_;
  platform::ChildProcess launcher_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(AppProcessTest, AnyOtherFirstArgumentIsLoggedAndRefused) {
  for (const char* args : {"-RUN", "-Run", "-report2", "run", "--help", "'-run '"}) {
    EXPECT_EQ(Run(args, "invalid.err"), 2) << args;
    const std::string log = test::ReadFile(StateFolder() / "tarnwick.log");
    EXPECT_EQ(log, "Invlidate command line param.\r\n") << args;
  }
  EXPECT_EQ(Count(Err("invalid.err"), "Invlidate command line param."), 6);
  // No launcher, worker or report ran.
  EXPECT_EQ(WorkerPid(), 0);
  EXPECT_EQ(LockHolder(kLauncherMutexName), 0);
  EXPECT_EQ(Count(Err("invalid.err"), kReportLine), 0);
  // Further arguments after a valid one are ignored: "-report x" is the report.
  EXPECT_EQ(Run("-report extra", "report.err"), 0);
  EXPECT_EQ(Count(Err("report.err"), kReportLine), 1);
}

TEST_F(AppProcessTest, SecondLauncherAndSecondWorkerAreRefusedAndTheFirstGoesOn) {
  StartLauncher();
  const pid_t worker = WorkerPid();
  const pid_t launcher = LockHolder(kLauncherMutexName);
  EXPECT_EQ(launcher, launcher_.pid());

  EXPECT_EQ(Run("", "second-launcher.err"), 1);
  EXPECT_EQ(Count(Err("second-launcher.err"), kAlreadyRunning), 1);
  EXPECT_EQ(Run("-run", "second-worker.err"), 1);
  EXPECT_EQ(Count(Err("second-worker.err"), kAlreadyRunning), 1);

  // The first pair is undisturbed and still holds both locks; the second
  // worker did not touch the log of the first.
  EXPECT_TRUE(Alive(worker));
  EXPECT_FALSE(launcher_.TryReap());
  EXPECT_EQ(WorkerPid(), worker);
  EXPECT_EQ(LockHolder(kLauncherMutexName), launcher);
  ASSERT_TRUE(WaitUntil([&] { return Log().find(StartLine(worker)) != std::string::npos; }, 15s)) << Log();
  EXPECT_EQ(Err("launcher.err").find("already running"), std::string::npos);
}

TEST_F(AppProcessTest, LogIsDrainedWhileTheWorkerRunsAndAfterItEnds) {
  StartLauncher();
  const pid_t worker = WorkerPid();
  // Within one wake-up of the launcher (5 s) the worker's first line is in
  // the file while the worker still runs.
  ASSERT_TRUE(WaitUntil([&] { return Log().find(StartLine(worker)) != std::string::npos; }, 15s)) << Log();
  EXPECT_TRUE(Alive(worker));
  EXPECT_EQ(Log().find("main window closed"), std::string::npos);

  // Asked to end, the worker closes its window and logs it; the launcher
  // saves the rest and ends without starting anything.
  ASSERT_EQ(kill(worker, SIGTERM), 0);
  ASSERT_TRUE(launcher_.WaitFor(20s));
  EXPECT_TRUE(WIFEXITED(launcher_.status()) && WEXITSTATUS(launcher_.status()) == 0);
  const std::string log = Log();
  const std::size_t started = log.find(StartLine(worker));
  const std::size_t closed = log.find("asked to end\r\nmain window closed\r\n");
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(started, closed);
  // Each line once: nothing saved twice.
  EXPECT_EQ(Count(log, "main window closed"), 1);
  EXPECT_EQ(Count(log, StartLine(worker)), 1);
  // The session's block is gone with its launcher.
  for (const char* name : {CFMappingLog::kMappingName, CFMappingLog::kMutexName}) {
    EXPECT_FALSE(fs::exists(fs::path("/dev/shm") / platform::SessionObjectName(name))) << name;
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(Err("launcher.err"), kReportLine), 0);
}

TEST_F(AppProcessTest, CrashStartsTheReportOnceAndTheLauncherEnds) {
  StartLauncher();
  const pid_t worker = WorkerPid();
  ASSERT_TRUE(WaitUntil([&] { return Log().find(StartLine(worker)) != std::string::npos; }, 15s)) << Log();
  ASSERT_EQ(kill(worker, SIGSEGV), 0);
  ASSERT_TRUE(launcher_.WaitFor(20s));
  EXPECT_FALSE(Alive(worker));
  ASSERT_TRUE(WaitUntil([&] { return Count(Err("launcher.err"), kReportLine) >= 1; }, 20s)) << Err("launcher.err");
  // The report names the log file.
  EXPECT_NE(Err("launcher.err").find((StateFolder() / "qdxlog.log").string()), std::string::npos);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Count(Err("launcher.err"), kReportLine), 1);
  // No second worker came up.
  EXPECT_EQ(WorkerPid(), worker);
}

TEST_F(AppProcessTest, RestartEventStartsAFreshWorkerAndIgnoresTheFirstCrashSignalOnce) {
  StartLauncher();
  const pid_t first = WorkerPid();
  ASSERT_TRUE(WaitUntil([&] { return Log().find(StartLine(first)) != std::string::npos; }, 15s)) << Log();

  ASSERT_EQ(platform::NamedEvent::Signal(kRestartEventName), 0);
  ASSERT_TRUE(WaitUntil([&] { return WorkerPid() != first && Alive(WorkerPid()); }, 30s));
  const pid_t second = WorkerPid();
  EXPECT_FALSE(Alive(first));
  // The events are made anew for the fresh worker; a crash signal at the
  // first wake-up after the restart (the old worker's, say) is ignored.
  ASSERT_TRUE(WaitUntil([] { return platform::NamedEvent::Signal(kCrashEventName) == 0; }, 5s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(launcher_.TryReap());
  EXPECT_TRUE(Alive(second));
  EXPECT_EQ(Count(Err("launcher.err"), kReportLine), 0);

  // A real crash of the fresh worker is not ignored.
  ASSERT_TRUE(WaitUntil([&] { return Log().find(StartLine(second)) != std::string::npos; }, 15s)) << Log();
  ASSERT_EQ(kill(second, SIGSEGV), 0);
  ASSERT_TRUE(launcher_.WaitFor(20s));
  ASSERT_TRUE(WaitUntil([&] { return Count(Err("launcher.err"), kReportLine) >= 1; }, 20s)) << Err("launcher.err");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(Err("launcher.err"), kReportLine), 1);
  // Both workers' lines are in the one log of the session.
  EXPECT_NE(Log().find(StartLine(first)), std::string::npos);
  EXPECT_NE(Log().find("restart requested"), std::string::npos);
}

TEST_F(AppProcessTest, AStaleLockOfADeadWorkerDoesNotBlockTheNextStart) {
  StartLauncher();
  const pid_t worker = WorkerPid();
  // Killed outright (no handler runs): the lock goes with the process.
  ASSERT_EQ(kill(worker, SIGKILL), 0);
  ASSERT_TRUE(launcher_.WaitFor(20s));
  EXPECT_EQ(Count(Err("launcher.err"), kReportLine), 0);
  StartLauncher();
  EXPECT_NE(WorkerPid(), worker);
}

TEST_F(AppProcessTest, SavedLanguageAppliesFromTheStart) {
  fs::create_directories(home_.path() / ".config" / kRegistryKeyWord);
  test::WriteFile(home_.path() / ".config" / kRegistryKeyWord / "tarnwick.conf", "[General]\nnSelectLang=7\n");
  StartLauncher();
  EXPECT_EQ(Run("-run", "second-worker.err"), 1);
  EXPECT_NE(Err("second-worker.err").find("Das Programm läuft bereits!"), std::string::npos)
      << Err("second-worker.err");
  const pid_t worker = WorkerPid();
  ASSERT_TRUE(WaitUntil([&] { return Log().find("language DE)") != std::string::npos; }, 15s)) << Log();
  kill(worker, SIGTERM);
  ASSERT_TRUE(launcher_.WaitFor(20s));
}

}  // namespace
}  // namespace tarnwick::app
