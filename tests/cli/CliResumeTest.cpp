// Resumable media scans and recoveries, end to end: a run cut off by
// SIGKILL in the middle of the scan, or killed by the file-size limit
// (SIGXFSZ) in the middle of writing a file, and then run again with
// --resume, ends with the same listing and the same files, byte for byte,
// as one run straight through, without numbered copies; checkpoints that
// are missing, damaged or of another source are refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "recovery/Checkpoint.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

constexpr std::uint64_t kImageSectors = 131072;  // 64 MiB: 22 blocks of the scan
constexpr std::uint64_t kSpacing = 5000;         // sectors between two planted photos

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

// Every regular file below root (the checkpoint aside), by its path
// relative to root, with its SHA-256.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& f : fs::recursive_directory_iterator(root))
    if (f.is_regular_file() && f.path().filename() != kCheckpointFileName)
      files[fs::relative(f.path(), root).string()] = Sha256(f.path());
  return files;
}

bool HasNumberedCopy(const std::map<std::string, std::string>& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& e) { return e.first.find("_000") != std::string::npos; });
}

// How a child run ended.
struct Ended {
  bool exited = false;
  int code = -1;
  int signal = 0;
};

class CliResumeTest : public testing::Test {
 protected:
  void SetUp() override {
    image_ = dir_ / "card.img";
    other_ = dir_ / "other.img";
    // The camera photos planted in a sparse 64 MiB image, kSpacing sectors
    // apart, so that they lie in most of its blocks, in the reverse order of
    // their names: the recovery, which writes the newest (last found) file
    // of a folder first, then meets the small photos before the large ones.
    // The other image holds them in the order of their names.
    std::vector<fs::path> photos;
    for (const auto& f : fs::directory_iterator(fs::path(TARNWICK_FIXTURES_DIR) / "camera"))
      if (f.path().extension() == ".jpg") photos.push_back(f.path());
    std::sort(photos.begin(), photos.end());
    ASSERT_GE(photos.size(), 20u);
    std::string script =
        "truncate -s " + std::to_string(kImageSectors * 512) + " '" + image_.string() + "' '" + other_.string() + "'";
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const std::string seek = std::to_string(7 + i * kSpacing);
      const std::string reverse = std::to_string(7 + (photos.size() - 1 - i) * kSpacing);
      script += " && dd status=none conv=notrunc bs=512 if='" + photos[i].string() + "' of='" + image_.string() +
                "' seek=" + reverse;
      script += " && dd status=none conv=notrunc bs=512 if='" + photos[i].string() + "' of='" + other_.string() +
                "' seek=" + seek;
    }
    const CommandResult r = RunCommand({"sh", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log").string()});
    return args;
  }
  CommandResult Cli(std::vector<std::string> args) { return RunCommand(Args(std::move(args))); }

  // Starts the command line tool as a child, its output thrown away, with
  // the file-size limit fileLimit (0: none).
  pid_t Spawn(const std::vector<std::string>& args, rlim_t fileLimit = 0) {
    const std::vector<std::string> full = Args(args);
    std::vector<char*> argv;
    for (const std::string& a : full) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (fileLimit != 0) {
        const rlimit limit{fileLimit, fileLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  static Ended Wait(pid_t pid) {
    int status = 0;
    Ended e;
    if (waitpid(pid, &status, 0) != pid) return e;
    e.exited = WIFEXITED(status);
    e.code = e.exited ? WEXITSTATUS(status) : -1;
    e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return e;
  }
  // Lets the child run in slices of a fraction of a millisecond, stopped in
  // between, and kills it (SIGKILL) once its checkpoint shows the scan past
  // sector `past` and not yet at its end. The stepping makes sure the run
  // cannot finish between two looks. The state at the kill goes to killedAt.
  Ended KillOncePast(pid_t pid, const fs::path& checkpoint, std::uint64_t past, std::uint64_t& killedAt) {
    kill(pid, SIGSTOP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WUNTRACED);
      if (r != pid || !WIFSTOPPED(status)) {
        Ended e;
        e.exited = WIFEXITED(status);
        e.code = e.exited ? WEXITSTATUS(status) : -1;
        e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return e;  // ended on its own: the caller fails
      }
      Checkpoint c;
      std::string error;
      if (LoadCheckpoint(checkpoint.string(), c, error) == CheckpointLoad::kOk && c.hasScan &&
          c.scan.nextSector >= past && c.scan.nextSector < c.scan.sectorCount) {
        killedAt = c.scan.nextSector;
        kill(pid, SIGKILL);
        return Wait(pid);
      }
      kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      kill(pid, SIGSTOP);
    }
    kill(pid, SIGKILL);
    return Wait(pid);
  }

  TempDir dir_;
  fs::path image_;
  fs::path other_;
};

// Killed at about half way through the scan, resumed: the same files with
// the same bytes as a run straight through, and the same summary line.
TEST_F(CliResumeTest, RecoveryKilledDuringTheScanIsResumed) {
  const fs::path straight = dir_ / "straight";
  const CommandResult one = Cli({"recover", image_.string(), straight.string()});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const auto expected = Tree(straight);
  ASSERT_GE(expected.size(), 20u);
  EXPECT_FALSE(fs::exists(straight / kCheckpointFileName));  // removed at a normal end

  const fs::path dest = dir_ / "cut";
  std::uint64_t killedAt = 0;
  const pid_t pid = Spawn({"recover", "--checkpoint-interval", "0", image_.string(), dest.string()});
  const Ended cut = KillOncePast(pid, dest / kCheckpointFileName, kImageSectors / 2, killedAt);
  ASSERT_EQ(cut.signal, SIGKILL) << "the run ended before it could be cut (exit " << cut.code << ")";
  EXPECT_GE(killedAt, kImageSectors / 2);
  EXPECT_LT(killedAt, kImageSectors);

  const CommandResult resumed = Cli({"recover", "--resume", image_.string(), dest.string()});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  const auto got = Tree(dest);
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(HasNumberedCopy(got));
  EXPECT_FALSE(fs::exists(dest / kCheckpointFileName));
  std::string summary = resumed.out;
  summary.replace(summary.find(dest.string()), dest.string().size(), straight.string());
  EXPECT_EQ(summary, one.out);
}

// Killed by the file-size limit in the middle of writing a photo: the
// cut-off file is written again from the start, under its own name; with
// a checkpoint after every file, the files written before are not written
// again.
TEST_F(CliResumeTest, FileCutOffDuringRecoveryIsWrittenAgain) {
  const fs::path straight = dir_ / "straight";
  const CommandResult one = Cli({"recover", image_.string(), straight.string()});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  const auto expected = Tree(straight);

  constexpr rlim_t kLimit = 20000;  // below the largest photos, above any checkpoint here
  for (const char* interval : {"0", "5"}) {
    SCOPED_TRACE(interval);
    const fs::path dest = dir_ / (std::string("cut-") + interval);
    const Ended cut =
        Wait(Spawn({"recover", "--checkpoint-interval", interval, image_.string(), dest.string()}, kLimit));
    ASSERT_EQ(cut.signal, SIGXFSZ);
    ASSERT_TRUE(fs::exists(dest / kCheckpointFileName));
    // The file being written when the limit struck.
    std::string cutOff;
    std::map<std::string, struct stat> before;
    for (const auto& f : fs::recursive_directory_iterator(dest)) {
      if (!f.is_regular_file() || f.path().filename() == kCheckpointFileName) continue;
      const std::string rel = fs::relative(f.path(), dest).string();
      struct stat st {};
      ASSERT_EQ(stat(f.path().c_str(), &st), 0);
      before[rel] = st;
      if (static_cast<rlim_t>(st.st_size) == kLimit) cutOff = rel;
    }
    ASSERT_FALSE(cutOff.empty());
    ASSERT_TRUE(expected.count(cutOff));
    EXPECT_NE(Sha256(dest / cutOff), expected.at(cutOff));

    // With a report: the files not written again are listed with the
    // SHA-256 of what lies in DEST, as if written now.
    const fs::path report = dir_ / (std::string("report-") + interval + ".xml");
    const CommandResult resumed =
        Cli({"recover", "--resume", "--report", report.string(), image_.string(), dest.string()});
    ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
    const auto got = Tree(dest);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(HasNumberedCopy(got));
    EXPECT_FALSE(fs::exists(dest / kCheckpointFileName));
    const std::string xml = test::ReadFile(report);
    for (const auto& [rel, sha] : expected) EXPECT_NE(xml.find(sha), std::string::npos) << rel;
    if (std::string(interval) == "0") {
      // Listed as written whole in the checkpoint: left as they were.
      int kept = 0;
      for (const auto& [rel, st] : before) {
        if (rel == cutOff) continue;
        struct stat now {};
        ASSERT_EQ(stat((dest / rel).c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, st.st_ino) << rel;
        EXPECT_EQ(now.st_mtim.tv_nsec, st.st_mtim.tv_nsec) << rel;
        ++kept;
      }
      EXPECT_GT(kept, 0);
    }
  }
}

// scan --checkpoint: the same listing as without, the file removed at the
// end; killed half way and resumed, the same listing again.
TEST_F(CliResumeTest, ScanWithCheckpointKilledAndResumed) {
  const CommandResult plain = Cli({"scan", image_.string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_NE(plain.out.find("FILE020.JPG"), std::string::npos) << plain.out;
  const fs::path checkpoint = dir_ / "scan.checkpoint";
  const CommandResult with = Cli({"scan", "--checkpoint", checkpoint.string(), image_.string()});
  ASSERT_EQ(with.exitCode, 0) << with.err;
  EXPECT_EQ(with.out, plain.out);
  EXPECT_FALSE(fs::exists(checkpoint));

  std::uint64_t killedAt = 0;
  const pid_t pid = Spawn({"scan", "--checkpoint", checkpoint.string(), "--checkpoint-interval", "0", image_.string()});
  const Ended cut = KillOncePast(pid, checkpoint, kImageSectors / 2, killedAt);
  ASSERT_EQ(cut.signal, SIGKILL) << "the run ended before it could be cut (exit " << cut.code << ")";
  const CommandResult resumed = Cli({"scan", "--checkpoint", checkpoint.string(), "--resume", image_.string()});
  ASSERT_EQ(resumed.exitCode, 0) << resumed.err;
  EXPECT_EQ(resumed.out, plain.out);
  EXPECT_FALSE(fs::exists(checkpoint));
}

// What cannot be resumed is refused with a message and exit code 2, and
// leaves the checkpoint as it was.
TEST_F(CliResumeTest, CheckpointsThatDoNotFitAreRefused) {
  const fs::path dest = dir_ / "cut";
  const fs::path checkpoint = dest / kCheckpointFileName;
  ASSERT_EQ(Wait(Spawn({"recover", image_.string(), dest.string()}, 20000)).signal, SIGXFSZ);
  ASSERT_TRUE(fs::exists(checkpoint));
  const std::string saved = test::ReadFile(checkpoint);

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"recover", "--resume", other_.string(), dest.string()}, "does not belong to"},
      {{"recover", "--resume", "--types", "jpg,png", image_.string(), dest.string()}, "other settings"},
      {{"recover", "--resume", "--name", "FILE001*", image_.string(), dest.string()}, "other settings"},
      {{"recover", image_.string(), dest.string()}, "add --resume"},
      {{"recover", "--resume", image_.string(), (dir_ / "empty").string()}, "no checkpoint to go on from"},
      {{"recover", "--resume", "--mode", "deleted", image_.string(), dest.string()}, "--mode media"},
      {{"scan", "--resume", image_.string()}, "--checkpoint FILE"},
      {{"scan", "--checkpoint", checkpoint.string(), image_.string()}, "add --resume"},
  };
  for (const Case& c : cases) {
    const CommandResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args[1] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadFile(checkpoint), saved);
  }

  // Damaged: cut short, one byte changed, garbage, empty. Refused without
  // a crash, and the destination gains nothing.
  const auto filesBefore = Tree(dest);
  std::string flipped = saved;
  flipped[flipped.size() / 2] ^= 0x40;
  for (const std::string& bytes :
       {saved.substr(0, saved.size() - 1), saved.substr(0, 40), flipped, std::string(5000, '\xff'), std::string()}) {
    test::WriteFile(checkpoint, bytes);
    const CommandResult r = Cli({"recover", "--resume", image_.string(), dest.string()});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("cannot be used"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Tree(dest), filesBefore);
}

}  // namespace
}  // namespace tarnwick
