// The session folder, named locks and events, child processes and the
// wait on several of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/NamedObjects.h"
#include "platform/Process.h"
#include "platform/Session.h"
#include "support/TestSupport.h"

namespace tarnwick::platform {
namespace {

using namespace std::chrono_literals;

// Points XDG_RUNTIME_DIR at a folder of the test's own for its lifetime.
class SessionObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) saved_ = old;
    chmod(dir_.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  test::TempDir dir_;
  std::optional<std::string> saved_;
};

TEST_F(SessionObjectsTest, SessionFolderIsPrivateAndNamesDependOnIt) {
  const std::string folder = SessionFolder();
  ASSERT_EQ(folder, (dir_.path() / "tarnwick").string());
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
