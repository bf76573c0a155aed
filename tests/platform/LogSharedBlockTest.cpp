// The shared-memory log block: layout, full block, and two real processes.
//
// Child processes are made with fork() and end with _exit(): they use only
// the log and plain system calls, never GoogleTest.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "core/ByteView.h"
#include "platform/Log.h"
#include "platform/LogTestSupport.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::ReadFile;
using test::SharedLogNames;
using test::SplitCrLf;
using test::TempDir;
using test::TextCapture;
using Clock = std::chrono::steady_clock;

// Fixture for tests that open the block by name, often several times in one test. The log keeps
// process-wide state, so it is reset before and after each test, and the hook collects the
// diagnostics that the tests count.
class LogSharedBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogForTesting();
    SetLogDiagnosticsHook(diagnostics.Handler());
  }
  void TearDown() override { ResetLogForTesting(); }

  // Drains the block into a file and returns what was written.
  std::string Drain(CFMappingLog& log, bool* ok = nullptr) {
    // A new file for each drain means the returned text is what this one drain wrote, with nothing
    // from earlier drains.
    const auto path = dir / ("drain" + std::to_string(++drains) + ".log");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    const bool saved = log.SaveAsFile(fd);
    close(fd);
    if (ok != nullptr) *ok = saved;
    return ReadFile(path);
  }

  SharedLogNames names;
  TempDir dir;
  TextCapture diagnostics;
  int drains = 0;
};

// Passes the exact length, so no terminating zero reaches the block and the held length equals the
// text size.
bool WriteText(CFMappingLog& log, const std::string& text) { return log.Write(text.data(), text.size()); }

// Waits for a child and answers its exit code, or -1 when it did not exit.
int WaitChild(pid_t pid) {
  int status = 0;
  // A signal can interrupt waitpid before the child ends; EINTR just means waiting again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code. The SIGKILL test relies on getting -1 here.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// POSIX shared object names start with a slash, so one is put in front of the log's names. A name
// that already has it stays as it is.
TEST_F(LogSharedBlockTest, PosixNamesOfTheSharedObjects) {
  EXPECT_EQ(platform::SharedObjectName(CFMappingLog::kMappingName), "/QDX{6A953C86-C2A8-477e-A877-EE93FFD91009}");
  EXPECT_EQ(platform::SharedObjectName(CFMappingLog::kMutexName), "/QDX_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}");
  EXPECT_EQ(platform::SharedObjectName("/already"), "/already");
}

// The first 4 bytes hold the text length as a little-endian number and the text follows at offset
// 4. The length leaves out its own 4 bytes: two 5-byte messages give 10. Of the 131,072 bytes,
// 131,068 are left for text.
TEST_F(LogSharedBlockTest, BlockLayoutIsCountThenText) {
  CFMappingLog log(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(log.HasView());
  EXPECT_TRUE(log.OpenA("ignored"));
  EXPECT_TRUE(log.OpenW(u"ignored"));
  ASSERT_TRUE(WriteText(log, "one\r\n"));
  ASSERT_TRUE(WriteText(log, "two\r\n"));

  // Look at the object as another process would.
  platform::SharedMemory raw;
  // A second, independent mapping of the same name shows the bytes in the shared object itself,
  // not a private copy inside the log.
  ASSERT_EQ(raw.Open(names.mapping, CFMappingLog::kBlockSize, platform::SharedMemory::Access::OpenExisting), 0);
  ASSERT_EQ(raw.Map(), 0);
  const ByteView block(raw.data(), raw.size());
  EXPECT_EQ(block.size(), 131072u);
  EXPECT_EQ(block.le32(0), 10u);
  EXPECT_TRUE(block.Equals(4, "one\r\ntwo\r\n"));
  EXPECT_EQ(log.HeldLength(), 10u);
}

// A message is stored whole or not at all, and a refused one leaves the held length as it was. The
// fill is 131 chunks of 1,000 bytes plus a last one of 68, which makes 131,068.
TEST_F(LogSharedBlockTest, FullBlockDropsWholeMessagesUntilDrained) {
  CFMappingLog log(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(log.HasView());
  EXPECT_FALSE(log.Write("", 0));
  EXPECT_FALSE(WriteText(log, std::string(131069, 'x')));  // larger than the whole text area
  EXPECT_EQ(log.HeldLength(), 0u);

  std::string expected;
  for (int i = 0; i < 131; ++i) {
    const std::string chunk = std::string(998, char('a' + i % 26)) + "\r\n";
    ASSERT_TRUE(WriteText(log, chunk)) << i;
    expected += chunk;
  }
  const std::string last = std::string(66, 'z') + "\r\n";  // fills to 131,068 exactly
  EXPECT_TRUE(WriteText(log, last));
  expected += last;
  EXPECT_EQ(log.HeldLength(), 131068u);
  // With no room left even one byte is refused; the text already held is not overwritten.
  EXPECT_FALSE(WriteText(log, "y"));
  EXPECT_EQ(log.HeldLength(), 131068u);

  bool ok = false;
  EXPECT_EQ(Drain(log, &ok), expected);
  EXPECT_TRUE(ok);
  EXPECT_EQ(log.HeldLength(), 0u);

  EXPECT_TRUE(WriteText(log, "fits again\r\n"));
  EXPECT_EQ(Drain(log), "fits again\r\n");
  EXPECT_EQ(Drain(log, &ok), "");  // nothing held: writes nothing, succeeds
  EXPECT_TRUE(ok);
  // An invalid descriptor is an error even when the block is empty, unlike the empty drain to a
  // good file above.
  EXPECT_FALSE(log.SaveAsFile(-1));
}

TEST_F(LogSharedBlockTest, FullBlockThroughWriteLog) {
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  // The names must be set before InitLog, which attaches to the block they identify. The
  // supervisor exists by then, and its HeldLength shows what WriteLog stored.
  SetLogObjectNamesForTesting(names.mapping, names.mutex);
  InitLog("", 2, kLogSinkMapping);
  const std::string line(2045, 'q');  // 2047 bytes with CR LF
  for (int i = 0; i < 64; ++i) WriteLog(2, "%s", line.c_str());
  // 131,008 bytes are held, so 60 are free. Another 2,047-byte line cannot fit, but 58 characters
  // with CR LF fit exactly.
  EXPECT_EQ(supervisor.HeldLength(), 64u * 2047u);  // 131,008
  WriteLog(2, "%s", line.c_str());                  // would pass 131,068: dropped whole
  EXPECT_EQ(supervisor.HeldLength(), 64u * 2047u);
  WriteLog(2, "%s", std::string(58, 'r').c_str());  // 60 bytes fill it exactly
  EXPECT_EQ(supervisor.HeldLength(), 131068u);
  const std::string drained = Drain(supervisor);
  EXPECT_EQ(drained.size(), 131068u);
  EXPECT_EQ(drained.substr(drained.size() - 60), std::string(58, 'r') + "\r\n");
  WriteLog(2, "%s", line.c_str());
  EXPECT_EQ(supervisor.HeldLength(), 2047u);
}

// Attaching with kOpenExisting sets the shared length back to 0, for the creator's view as well.
// Text that has to survive must be drained before a worker opens the block, or written after it.
TEST_F(LogSharedBlockTest, OpeningDiscardsUndrainedText) {
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(WriteText(supervisor, "before the worker\r\n"));
  CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
  ASSERT_TRUE(worker.HasView());
  EXPECT_EQ(supervisor.HeldLength(), 0u);
  ASSERT_TRUE(WriteText(worker, "from the worker\r\n"));
  EXPECT_EQ(supervisor.HeldLength(), 17u);
  EXPECT_EQ(Drain(supervisor), "from the worker\r\n");
  EXPECT_TRUE(diagnostics.Texts().empty());
}

// Nothing has created the mapping, so opening it fails with ENOENT. The constructor reports that
// once; the later calls on the log without a view fail quietly, or answer 0, and add no further
// diagnostics.
TEST_F(LogSharedBlockTest, MissingMappingGivesNoViewAndTellsTheHook) {
  CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
  EXPECT_FALSE(worker.HasView());
  EXPECT_FALSE(WriteText(worker, "lost\r\n"));
  EXPECT_FALSE(worker.SaveAsFile(STDOUT_FILENO));
  EXPECT_EQ(worker.HeldLength(), 0u);
  const auto texts = diagnostics.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "CFMappingLog::InitFileMapping OpenFileMapping or CreateFileMapping GetLastError " +
                          std::to_string(ENOENT));
}

// An object of 4,096 bytes cannot hold the 131,072-byte block. Opening it as existing gives no
// view, while kCreate enlarges it.
TEST_F(LogSharedBlockTest, TooSmallExistingObjectIsNotMapped) {
  platform::SharedMemory small;
  ASSERT_EQ(small.Open(names.mapping, 4096, platform::SharedMemory::Access::CreateOrOpen), 0);
  CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
  EXPECT_FALSE(worker.HasView());
  EXPECT_FALSE(WriteText(worker, "x\r\n"));
  // The supervisor grows it to the full block.
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(supervisor.HasView());
  // Filling the whole text area shows that the object really grew to full size, since the text
  // reaches its last byte.
  EXPECT_TRUE(WriteText(supervisor, std::string(131068, 'f')));
}

TEST_F(LogSharedBlockTest, HalfMadeMutexObjectIsReplaced) {
  // A mutex object left empty by a creator that died before building it.
  platform::SharedMemory stale;
  ASSERT_EQ(stale.Open(names.mutex, 1, platform::SharedMemory::Access::CreateOrOpen), 0);
  stale.Close();
  const int fd = open(("/dev/shm" + names.mutex).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) close(fd);  // size 0 where /dev/shm is visible; size 1 otherwise: both unfinished

  CFMappingLog log(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(log.HasView());
  EXPECT_TRUE(WriteText(log, "after repair\r\n"));
  EXPECT_EQ(Drain(log), "after repair\r\n");
  // Replacing the unfinished mutex is not reported as an error.
  EXPECT_TRUE(diagnostics.Texts().empty());
}

// Both processes write at once while the parent also drains. Each side writes 400 lines of about
// 20 bytes, roughly 15,000 bytes together, so the block cannot fill up and every write has to
// succeed.
TEST_F(LogSharedBlockTest, TwoProcessesShareTheBlock) {
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(supervisor.HasView());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  constexpr int kLines = 400;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    int failures = 0;
    {
      // The inner scope ends the worker's log before _exit, which would not run its destructor.
      CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
      if (!worker.HasView()) _exit(100);
      // Tells the parent that the block is open. Opening discards held text, so parent lines
      // written earlier could be lost.
      if (write(ready[1], "r", 1) != 1) _exit(101);
      for (int i = 0; i < kLines; ++i) {
        const std::string line = "worker line " + std::to_string(i) + "\r\n";
        if (!worker.Write(line.data(), line.size())) ++failures;
      }
    }
    // An exit code keeps just 8 bits, so 256 failures would look like 0. The cap also keeps the
    // count apart from 100 and 101, which mark set-up errors.
    _exit(failures > 99 ? 99 : failures);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies early instead of
  // blocking forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the worker did not open the block";
  close(ready[0]);

  // Write and drain while the worker writes.
  const auto path = dir / "qdxlog.log";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  int own = 0;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = "supervisor line " + std::to_string(i) + "\r\n";
    if (supervisor.Write(line.data(), line.size())) ++own;
    if (i % 25 == 0 && supervisor.HeldLength() != 0) {
      EXPECT_TRUE(supervisor.SaveAsFile(fd));
    }
  }
  // The child has to be finished before the last drain, or its final lines could arrive after it
  // and be missing from the file.
  EXPECT_EQ(WaitChild(child), 0) << "writes of the worker failed";
  EXPECT_TRUE(supervisor.SaveAsFile(fd));
  close(fd);
  EXPECT_EQ(own, kLines);

  // Lines of the two processes may mix in any order, but each process's own numbers must run from
  // 0 without a gap, a repeat or a torn line.
  int nextWorker = 0, nextSupervisor = 0;
  for (const std::string& line : SplitCrLf(ReadFile(path))) {
    if (line.rfind("worker line ", 0) == 0) {
      EXPECT_EQ(line, "worker line " + std::to_string(nextWorker++));
    } else {
      EXPECT_EQ(line, "supervisor line " + std::to_string(nextSupervisor++));
    }
  }
  EXPECT_EQ(nextWorker, kLines);
  EXPECT_EQ(nextSupervisor, kLines);
  EXPECT_TRUE(diagnostics.Texts().empty());
}

// The child takes the lock and sleeps while holding it. The parent first meets a living holder and
// times out, then a holder that dies during the wait.
TEST_F(LogSharedBlockTest, LockOfAKilledProcessIsTakenOver) {
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(supervisor.HasView());
  int ready[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
    if (!worker.HasView() || !worker.LockForTesting()) _exit(100);
    if (write(ready[1], "l", 1) != 1) _exit(101);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the child did not take the lock";
  close(ready[0]);

  // While the holder lives, a write gives up after about 1000 ms.
  auto start = Clock::now();
  EXPECT_FALSE(WriteText(supervisor, "timed out\r\n"));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::milliseconds(5000));
  const auto texts = diagnostics.Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "CFMappingLog::Write WaitForSingleObject GetLastError " + std::to_string(ETIMEDOUT));

  // The holder is killed while we wait: the write takes the lock over.
  std::thread killer([child] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGKILL);
  });
  start = Clock::now();
  const bool written = WriteText(supervisor, "after the holder died\r\n");
  waited = Clock::now() - start;
  killer.join();
  EXPECT_TRUE(written);
  EXPECT_LT(waited, std::chrono::milliseconds(900));
  EXPECT_EQ(WaitChild(child), -1);

  // The mutex works normally from now on.
  EXPECT_TRUE(WriteText(supervisor, "and later\r\n"));
  EXPECT_EQ(Drain(supervisor), "after the holder died\r\nand later\r\n");
  // The single entry is still the earlier timeout: taking over the lock adds no diagnostic.
  EXPECT_EQ(diagnostics.Texts().size(), 1u);
}

TEST_F(LogSharedBlockTest, LockOfADeadProcessIsTakenOverWithoutWaiting) {
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(supervisor.HasView());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CFMappingLog worker(CFMappingLog::kOpenExisting, names.mapping, names.mutex);
    if (!worker.HasView() || !worker.LockForTesting()) _exit(100);
    // _exit skips the worker's destructor, so no clean-up code of the log gets a chance to release
    // the lock.
    _exit(7);  // dies holding the lock
  }
  // Waiting first makes sure the holder is already dead when the parent asks for the lock; the
  // limit of 500 ms then rules out a full timeout.
  ASSERT_EQ(WaitChild(child), 7);
  const auto start = Clock::now();
  EXPECT_TRUE(WriteText(supervisor, "recovered\r\n"));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  bool ok = false;
  EXPECT_EQ(Drain(supervisor, &ok), "recovered\r\n");
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace tarnwick
