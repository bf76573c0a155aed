// Peak memory of a deleted scan of a small volume at the start of a 1 TiB
// sparse image: the volume's own size, not the device's, decides what the
// scan holds. The real command runs as a child process; its peak resident
// size comes from wait4 (through GNU time). Also a FAT32 boot sector that claims the whole
// terabyte in clusters of one sector.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

extern char** environ;

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;
using test::TempDir;

constexpr std::uint64_t kTebibyte = std::uint64_t{1} << 40;
constexpr long kBoundKiB = 64 * 1024;

struct Volume {
  const char* name;
  const char* fixture;
  // Changes made to the boot sector (bytes 0-511) before the scan.
  void (*patch)(std::string& boot);
};

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

const Volume kVolumes[] = {
    {"NTFS", "ntfs/deleted.img.xz", nullptr},
    {"FAT32", "fat/fat32.img.xz", nullptr},
    {"exFAT", "exfat/deleted.img.xz", nullptr},
    // Total sectors (at 32) raised to 2^31 - 1, one sector per cluster (at
    // 13): about 2^31 clusters would lie on the device.
    {"FAT32ClaimingTheDevice", "fat/fat32.img.xz",
     [](std::string& boot) {
       boot[13] = 1;
       PutLe32(boot, 32, 0x7FFFFFFF);
     }},
};

struct Child {
  int exitCode = -1;
  long maxRssKiB = -1;
};

// Runs argv with stdout and stderr into files, and its peak resident size in
// KiB. The command runs under GNU time, which forks it from its own small
// process and reads the peak from wait4: a child spawned straight from this
// test would start out with the test's own peak (Linux carries the peak of
// the address space a process leaves at exec into its count), and the tests
// before this one make that large.
Child RunMeasured(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err,
                  const fs::path& peak) {
  Child child;
  std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", peak.string()};
  timed.insert(timed.end(), argv.begin(), argv.end());
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : timed) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return child;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return child;
  if (WIFEXITED(status)) child.exitCode = WEXITSTATUS(status);
  // GNU time writes "Command exited with non-zero status N" before the
  // figure when the command failed; the figure is the last line.
  std::istringstream lines(test::ReadFile(peak));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) child.maxRssKiB = std::stol(line);
  return child;
}

class CliMemoryBoundTest : public testing::TestWithParam<Volume> {};

TEST_P(CliMemoryBoundTest, DeletedScanOfATerabyteImageStaysUnder64MiB) {
  const Volume& volume = GetParam();
  TempDir dir;
  const fs::path img = dir / "terabyte.img";
  const fs::path fixture = fs::path(TARNWICK_FIXTURES_DIR) / volume.fixture;
  ASSERT_EQ(RunCommand({"sh", "-c", "xz -dc '" + fixture.string() + "' > '" + img.string() + "'"}).exitCode, 0);
  if (volume.patch) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    std::string boot(512, '\0');
    f.read(boot.data(), 512);
    volume.patch(boot);
    f.seekp(0);
    f.write(boot.data(), 512);
    ASSERT_TRUE(f.good());
  }
  std::error_code ec;
  fs::resize_file(img, kTebibyte, ec);
  if (ec || fs::file_size(img) != kTebibyte)
    GTEST_SKIP() << "the file system of " << dir.path() << " cannot hold a 1 TiB sparse file: " << ec.message();

  const Child scan = RunMeasured(
      {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "scan", "--mode", "deleted", img.string()},
      dir / "out", dir / "err", dir / "peak");
  fs::resize_file(img, 0, ec);  // give the blocks back at once
  ASSERT_EQ(scan.exitCode, 0) << test::ReadFile(dir / "err");
  // The listing names the file-system node and what was deleted.
  const std::string out = test::ReadFile(dir / "out");
  EXPECT_NE(out.find("\t-\t1 "), std::string::npos) << out.substr(0, 300);
  if (!volume.patch) {
    EXPECT_NE(out.find("01\t"), std::string::npos) << out.substr(0, 300);
  }
  EXPECT_GT(scan.maxRssKiB, 0);
#if TARNWICK_TEST_ASAN
  // AddressSanitizer's shadow memory and freed-memory quarantine count in
  // the peak: the bound is the program's own, checked in the plain build.
  GTEST_SKIP() << "peak RSS " << scan.maxRssKiB << " KiB under AddressSanitizer; the bound is checked without it";
#endif
  EXPECT_LT(scan.maxRssKiB, kBoundKiB) << "peak RSS " << scan.maxRssKiB << " KiB";
  RecordProperty("peak_rss_kib", std::to_string(scan.maxRssKiB));
}

INSTANTIATE_TEST_SUITE_P(Volumes, CliMemoryBoundTest, testing::ValuesIn(kVolumes),
                         [](const testing::TestParamInfo<Volume>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
