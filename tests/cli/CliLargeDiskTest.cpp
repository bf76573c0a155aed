// Disks over 2 TiB: a sparse 3 TiB image, attached with losetup (512-byte
// and 4 KiB logical sectors) and partitioned there by sgdisk, holding an
// NTFS volume of 2200 GiB (mkfs.ntfs -Q with 64 KiB clusters, filled through
// ntfs-3g) and, beyond 2 TiB, a small FAT32 (mkfs.fat, filled with mtools).
// `devices` offers the disk (up to 0.5 it did not), `partitions` lists both
// volumes, and a deleted file of each is listed and recovered byte for byte.
// The Sleuth Kit lists the same deleted files. Only a few MiB are written.
// Root only (loop devices, a FUSE mount); skipped otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kDiskBytes = 3072 * kGiB;
constexpr std::uint64_t kNtfsFirst = 2048;                         // 1 MiB, in 512-byte sectors
constexpr std::uint64_t kNtfsEnd = 2200 * kGiB / 512;              // the partition's end
constexpr std::uint64_t kFatFirst = 2300 * kGiB / 512;             // past 2^32 sectors
constexpr std::uint64_t kFatBytes = 300 * std::uint64_t{1} << 20;  // 4 KiB clusters need 300 MiB for FAT32

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

void Sh(const std::string& script) {
  const CommandResult r = RunCommand({"bash", "-c", "set -e; " + script});
  ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.out << r.err;
}

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

class CliLargeDiskTest : public testing::TestWithParam<unsigned> {};

TEST_P(CliLargeDiskTest, ListedScannedAndRecovered) {
  if (!test::IsRoot()) GTEST_SKIP() << "needs root (loop devices, ntfs-3g)";
  const unsigned b = GetParam();
  const std::uint64_t k = b / 512;
  TempDir dir;
  const std::string d = dir.path().string();
  const fs::path image = dir / "disk.img";
  // Partitioned and formatted on a writable loop device of b-byte sectors,
  // detached again whatever happens.
  const std::string ntfsSectorSize = b == 4096 ? " -s 4096" : "";
  const std::string fatSectorSize = b == 4096 ? " -S 4096" : "";
  Sh("cd '" + d + "'; truncate -s " + std::to_string(kDiskBytes) + " disk.img; " +
     "L=$(losetup --find --show --partscan --sector-size " + std::to_string(b) + " disk.img); " +
     "trap 'losetup --detach $L' EXIT; " + "sgdisk -o -n 1:" + std::to_string(kNtfsFirst / k) + ":" +
     std::to_string(kNtfsEnd / k - 1) + " -t 1:0700 -n 2:" + std::to_string(kFatFirst / k) + ":" +
     std::to_string((kFatFirst * 512 + kFatBytes) / b - 1) +
     " -t 2:0700 $L >/dev/null 2>&1; partx --update $L 2>/dev/null || true; " +
     "for i in $(seq 50); do [ -b ${L}p2 ] && break; sleep 0.1; done; [ -b ${L}p1 ] && [ -b ${L}p2 ]; " +
     "mkfs.ntfs -F -Q -q -c 65536" + ntfsSectorSize + " -L BIGNTFS ${L}p1 >/dev/null 2>&1; " + "mkfs.fat -F 32 -s 1" +
     fatSectorSize + " -n FARFAT ${L}p2 >/dev/null 2>&1; " +
     "head -c 70000 /dev/urandom > photo.jpg; head -c 5000 /dev/urandom > keep.txt; " +
     "mkdir -p mnt; ntfs-3g ${L}p1 mnt; cp photo.jpg keep.txt mnt/; sync; rm mnt/photo.jpg; umount mnt; " +
     "mcopy -i ${L}p2 photo.jpg keep.txt ::; mdel -i ${L}p2 ::photo.jpg");
  const std::string photo = Sha256(dir / "photo.jpg");

  test::LoopDevice loop(image, false, b);
  ASSERT_TRUE(loop.ok());

  // devices: the disk is usable, its two volumes listed.
  const CommandResult devices = Cli(dir, {"devices", "--json"});
  ASSERT_EQ(devices.exitCode, 0) << devices.err;
  const auto doc = nlohmann::json::parse(devices.out);
  bool diskSeen = false;
  for (const auto& disk : doc["disks"]) {
    if (disk["device"] != loop.device()) continue;
    diskSeen = true;
    EXPECT_TRUE(disk["usable"].get<bool>()) << disk.dump();
    EXPECT_EQ(disk["problem"], "");
    EXPECT_EQ(disk["bytes"].get<std::uint64_t>(), kDiskBytes);
  }
  EXPECT_TRUE(diskSeen) << devices.out;
  std::vector<std::string> systems;
  for (const auto& volume : doc["volumes"])
    if (volume["device"] == loop.device()) systems.push_back(volume["file_system"]);
  EXPECT_EQ(systems, (std::vector<std::string>{"NTFS", "FAT32"})) << devices.out;

  // partitions: where they lie in 512-byte sectors; NTFS one volume sector
  // shorter than its partition.
  const CommandResult partitions = Cli(dir, {"partitions", loop.device()});
  ASSERT_EQ(partitions.exitCode, 0) << partitions.err;
  const std::string prefix = "index\tfirst_sector\tsector_count\tfile_system\tlabel\n1\t" + std::to_string(kNtfsFirst) +
                             "\t" + std::to_string(kNtfsEnd - kNtfsFirst - k) + "\tNTFS\tBIGNTFS\n2\t" +
                             std::to_string(kFatFirst) + "\t";
  EXPECT_EQ(partitions.out.substr(0, prefix.size()), prefix) << partitions.out;
  EXPECT_NE(partitions.out.find("\tFAT32\tFARFAT\n"), std::string::npos) << partitions.out;

  // Each volume's deleted photo, listed and recovered byte for byte.
  for (const auto& [n, name] : {std::pair{"1", "1 NTFS/photo.jpg"}, std::pair{"2", "1 FAT32/#hoto.jpg"}}) {
    const CommandResult scan = Cli(dir, {"scan", "--mode", "deleted", "--partition", n, loop.device()});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_NE(scan.out.find(std::string("01\t70000\t") + name + "\n"), std::string::npos) << scan.out;
    const fs::path dest = dir / ("out" + std::string(n));
    const CommandResult recover = Cli(dir, {"recover", "--mode", "deleted", "--partition", n, loop.device(), dest});
    ASSERT_EQ(recover.exitCode, 0) << recover.err;
    EXPECT_EQ(Sha256(dest / name), photo) << name;
  }

  if (b == 512) {
    // The image itself reads the same, and The Sleuth Kit lists the deleted
    // photo in each volume.
    EXPECT_EQ(Cli(dir, {"partitions", image.string()}).out, partitions.out);
    const CommandResult ntfs = RunCommand({"fls", "-d", "-o", std::to_string(kNtfsFirst), image.string()});
    ASSERT_EQ(ntfs.exitCode, 0) << "The Sleuth Kit (scripts/setup installs it): " << ntfs.err;
    EXPECT_NE(ntfs.out.find("\tphoto.jpg\n"), std::string::npos) << ntfs.out;
    const CommandResult fat = RunCommand({"fls", "-d", "-o", std::to_string(kFatFirst), image.string()});
    ASSERT_EQ(fat.exitCode, 0) << fat.err;
    EXPECT_NE(fat.out.find("hoto.jpg\n"), std::string::npos) << fat.out;
  }
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, CliLargeDiskTest, testing::Values(512U, 4096U),
                         [](const testing::TestParamInfo<unsigned>& p) { return std::to_string(p.param); });

}  // namespace
}  // namespace tarnwick
