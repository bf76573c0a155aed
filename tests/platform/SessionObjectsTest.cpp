// The session folder, named locks and events, child processes and the
// wait on several of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Session.h"
#include "support/TestSupport.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Points XDG_RUNTIME_DIR at a folder of the test's own for its lifetime,
// on display :5, run by nobody else's request.
class SessionObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "PKEXEC_UID"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    chmod(dir_.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("DISPLAY", ":5", 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("PKEXEC_UID");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  test::TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SessionObjectsTest, SessionFolderIsPrivateAndNamesDependOnIt) {
  const std::string folder = SessionFolder();
  ASSERT_EQ(folder, (dir_.path() / "tarnwick" / "display_5").string());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string name = SessionObjectName("QDX{x}");
  EXPECT_EQ(name.rfind("QDX{x}.", 0), 0u);
  EXPECT_EQ(name.size(), std::string("QDX{x}.").size() + 16);
  EXPECT_EQ(SessionObjectName("QDX{x}"), name);
  // Another session folder, another name.
  test::TempDir other;
  setenv("XDG_RUNTIME_DIR", other.path().c_str(), 1);
  EXPECT_NE(SessionObjectName("QDX{x}"), name);
}

TEST_F(SessionObjectsTest, FolderOthersMayWriteIntoIsRefused) {
  std::filesystem::create_directory(dir_.path() / "tarnwick");
  chmod((dir_.path() / "tarnwick").c_str(), 0777);
  EXPECT_EQ(SessionFolder(), "");
  NamedLock lock;
  EXPECT_EQ(lock.Acquire("x"), NamedLock::Result::Failed);
  NamedEvent event;
  EXPECT_NE(event.Create("x"), 0);
}

// Two graphical sessions of one user: neither sees the other's locks,
// events or shared names; ":5.0" is display :5 again.
TEST_F(SessionObjectsTest, TwoDisplaysDoNotSeeEachOthersObjects) {
  NamedLock lock;
  ASSERT_EQ(lock.Acquire("{lock}"), NamedLock::Result::Acquired);
  NamedEvent event;
  ASSERT_EQ(event.Create("{event}"), 0);
  const std::string name = SessionObjectName("QDX{x}");

  setenv("DISPLAY", ":6", 1);
  EXPECT_EQ(SessionFolder(), (dir_.path() / "tarnwick" / "display_6").string());
  NamedLock other;
  EXPECT_EQ(other.Acquire("{lock}"), NamedLock::Result::Acquired);
  EXPECT_EQ(NamedEvent::Signal("{event}"), ENOENT);
  EXPECT_NE(SessionObjectName("QDX{x}"), name);
  other.Release();
  EXPECT_FALSE(event.Reset());

  unsetenv("DISPLAY");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(DisplayKey(), "wayland_wayland-0");
  NamedLock wayland;
  EXPECT_EQ(wayland.Acquire("{lock}"), NamedLock::Result::Acquired);
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(DisplayKey(), "console");

  setenv("DISPLAY", ":5.0", 1);
  NamedLock same;
  EXPECT_EQ(same.Acquire("{lock}"), NamedLock::Result::AlreadyHeld);
  EXPECT_EQ(NamedEvent::Signal("{event}"), 0);
  EXPECT_TRUE(event.Reset());
  EXPECT_EQ(SessionObjectName("QDX{x}"), name);
}

// Run as root for another user (PKEXEC_UID, no XDG_RUNTIME_DIR: what
// pkexec leaves), the session folder and what is made in it belong to that
// user, and it is the folder that user's own runs come to.
TEST_F(SessionObjectsTest, OnBehalfOfAUserTheSessionIsTheirsAndTheirOwnRunsAgree) {
  if (!test::IsRoot()) GTEST_SKIP() << "runs as root for another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const std::string fallback = "/tmp/tarnwick-" + std::to_string(uid);
  std::error_code ec;
  const bool fallbackWasThere = std::filesystem::exists(fallback, ec);
  unsetenv("XDG_RUNTIME_DIR");
  setenv("DISPLAY", ":97", 1);

  // That user's own run, without pkexec.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const std::string theirs = SessionFolder();
    _exit(write(pipeEnds[1], theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size()) ? 0 : 3);
  }
  close(pipeEnds[1]);
  std::string theirs;
  char buffer[512];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) theirs.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(theirs.empty());

  setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
  const std::string folder = SessionFolder();
  EXPECT_EQ(folder, theirs);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    NamedLock lock;
    ASSERT_EQ(lock.Acquire("{theirs}"), NamedLock::Result::Acquired);
    ASSERT_EQ(stat(NamedLock::PathOf("{theirs}").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    NamedEvent event;
    ASSERT_EQ(event.Create("{theirs}"), 0);
    ASSERT_EQ(stat(NamedEvent::PathOf("{theirs}").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
  }
  // root's own session is another one.
  unsetenv("PKEXEC_UID");
  EXPECT_NE(SessionFolder(), folder);
  std::filesystem::remove_all(fallbackWasThere ? folder : fallback, ec);
  std::filesystem::remove_all("/tmp/tarnwick-0/display_97", ec);
}

TEST_F(SessionObjectsTest, LockIsHeldOnceAndGoesWithItsHolder) {
  NamedLock first;
  ASSERT_EQ(first.Acquire("{lock}"), NamedLock::Result::Acquired);
  EXPECT_EQ(test::ReadFile(NamedLock::PathOf("{lock}")), std::to_string(getpid()) + "\n");
  NamedLock second;
  EXPECT_EQ(second.Acquire("{lock}"), NamedLock::Result::AlreadyHeld);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(second.Acquire("{other}"), NamedLock::Result::Acquired);
  first.Release();
  NamedLock third;
  EXPECT_EQ(third.Acquire("{lock}"), NamedLock::Result::Acquired);
  // Names that would leave the folder are refused.
  NamedLock bad;
  EXPECT_EQ(bad.Acquire("../x"), NamedLock::Result::Failed);
  EXPECT_EQ(bad.Acquire(""), NamedLock::Result::Failed);

  // A holder that dies without a word releases it: a child takes the lock
  // and is killed; the lock is free again.
  third.Release();
  ChildProcess child;
  const std::string ready = (dir_.path() / "ready").string();
  const std::string script =
      "exec 9>'" + NamedLock::PathOf("{lock}") + "'; flock -n 9 || exit 3; touch '" + ready + "'; exec sleep 30";
  ASSERT_EQ(child.Start("/bin/sh", {"sh", "-c", script}), 0);
  for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) usleep(10000);
  ASSERT_TRUE(std::filesystem::exists(ready));
  NamedLock probe;
  EXPECT_EQ(probe.Acquire("{lock}"), NamedLock::Result::AlreadyHeld);
  ASSERT_TRUE(child.Kill(SIGKILL));
  ASSERT_TRUE(child.WaitFor(5s));
  EXPECT_EQ(probe.Acquire("{lock}"), NamedLock::Result::Acquired);
}

TEST_F(SessionObjectsTest, EventCountsSignalsBeforeAWakeUpOnce) {
  EXPECT_EQ(NamedEvent::Signal("{event}"), ENOENT);  // never made
  // Left behind by a waiter that died: nobody reads it.
  ASSERT_EQ(mkfifo(NamedEvent::PathOf("{event}").c_str(), 0600), 0);
  EXPECT_EQ(NamedEvent::Signal("{event}"), ENXIO);
  NamedEvent event;
  ASSERT_EQ(event.Create("{event}"), 0);
  EXPECT_FALSE(event.Reset());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NamedEvent::Signal("{event}"), 0);
  EXPECT_TRUE(event.Reset());
  EXPECT_FALSE(event.Reset());
  PreparedEvent prepared;
  ASSERT_TRUE(PrepareEvent("{event}", prepared));
  EXPECT_TRUE(SignalPreparedEvent(prepared));
  EXPECT_TRUE(event.Reset());
  // Made anew, an event forgets the signals of its predecessor.
  EXPECT_EQ(NamedEvent::Signal("{event}"), 0);
  ASSERT_EQ(event.Create("{event}"), 0);
  EXPECT_FALSE(event.Reset());
  event.Close();
  EXPECT_EQ(NamedEvent::Signal("{event}"), ENOENT);
  EXPECT_FALSE(SignalPreparedEvent(prepared));
}

TEST_F(SessionObjectsTest, WaitForAnyReportsTheFirstReadyObjectOrTheTimeOut) {
  NamedEvent a;
  NamedEvent b;
  ASSERT_EQ(a.Create("{a}"), 0);
  ASSERT_EQ(b.Create("{b}"), 0);
  ChildProcess sleeper;
  ASSERT_EQ(sleeper.Start("/bin/sleep", {"sleep", "30"}), 0);
  const WaitObject set[] = {{-1, &sleeper}, {a.fd(), nullptr}, {b.fd(), nullptr}};

  auto r = WaitForAny(set, 100ms);
  EXPECT_EQ(r.kind, WaitResult::TimedOut);
  ASSERT_EQ(NamedEvent::Signal("{b}"), 0);
  r = WaitForAny(set, 5s);
  ASSERT_EQ(r.kind, WaitResult::Signalled);
  EXPECT_EQ(r.index, 2u);
  // Both events: the lower index wins.
  ASSERT_EQ(NamedEvent::Signal("{a}"), 0);
  r = WaitForAny(set, 5s);
  EXPECT_EQ(r.index, 1u);
  a.Reset();
  b.Reset();
  // The process ends: index 0, and it is reaped with its status.
  ASSERT_TRUE(sleeper.Kill(SIGTERM));
  r = WaitForAny(set, 5s);
  ASSERT_EQ(r.kind, WaitResult::Signalled);
  EXPECT_EQ(r.index, 0u);
  ASSERT_TRUE(sleeper.WaitFor(5s));
  EXPECT_TRUE(WIFSIGNALED(sleeper.status()));
  EXPECT_EQ(WTERMSIG(sleeper.status()), SIGTERM);
}

TEST(ChildProcess, StartFailsForAMissingProgramAndReportsTheExitCode) {
  ChildProcess missing;
  EXPECT_NE(missing.Start("/nonexistent/program", {"program"}), 0);
  EXPECT_FALSE(missing.running());
  ChildProcess shell;
  ASSERT_EQ(shell.Start("/bin/sh", {"sh", "-c", "exit 7"}), 0);
  ASSERT_TRUE(shell.WaitFor(10s));
  EXPECT_TRUE(WIFEXITED(shell.status()));
  EXPECT_EQ(WEXITSTATUS(shell.status()), 7);
}

}  // namespace
}  // namespace tarnwick::platform
