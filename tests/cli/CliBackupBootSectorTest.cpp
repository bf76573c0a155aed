// Volumes whose boot sector is damaged but whose backup copy is intact: the
// NTFS, FAT32 and exFAT images of tests/fixtures (made by mkfs.ntfs, mkfs.fat
// and mkfs.exfat) with their first sector zeroed by dd, or unreadable by a
// rescue map. Deleted mode lists what it lists on the intact image, says on
// stderr and in the JSON which copy it read, and `partitions` agrees with
// The Sleuth Kit's fsstat, which reads a FAT32 volume through its backup too.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::RunCommand;
using test::TempDir;

const fs::path kFixtures = TARNWICK_FIXTURES_DIR;

CommandResult Cli(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string()});
  return RunCommand(args);
}

void Sh(const std::string& script) {
  const CommandResult r = RunCommand({"sh", "-c", "set -e; " + script});
  ASSERT_EQ(r.exitCode, 0) << script << "\n" << r.out << r.err;
}

// dd that overwrites count sectors at sector of IMG with zeros.
std::string Zero(std::uint64_t sector, std::uint64_t count = 1) {
  return "dd if=/dev/zero of=\"$IMG\" bs=512 seek=" + std::to_string(sector) + " count=" + std::to_string(count) +
         " conv=notrunc status=none; ";
}

struct Case {
  const char* name;
  const char* fixture;                  // under tests/fixtures, xz-compressed
  std::string damage;                   // shell commands on $IMG
  std::optional<std::uint64_t> backup;  // the copy read; none: not recognised
  bool rescueMap = false;               // sector 0 made unreadable by a ddrescue map instead
};

class CliBackupBootSectorTest : public testing::TestWithParam<Case> {};

TEST_P(CliBackupBootSectorTest, DeletedModeReadsTheBackup) {
  const Case& c = GetParam();
  TempDir dir;
  const fs::path intact = dir / "intact.img", damaged = dir / "damaged.img", map = dir / "map";
  Sh("xz -dc '" + (kFixtures / c.fixture).string() + "' > '" + intact.string() + "'; cp '" + intact.string() + "' '" +
     damaged.string() + "'; IMG='" + damaged.string() + "'; " + c.damage);
  std::vector<std::string> args = {"scan", "--mode", "deleted"};
  if (c.rescueMap) {
    // Every sector rescued but the first.
    test::WriteFile(map, "0x0 +\n0x0 0x200 -\n0x200 " + std::to_string(fs::file_size(damaged) - 512) + " +\n");
    args.insert(args.end(), {"--rescue-map", map.string()});
  }

  const CommandResult expected = Cli(dir, {"scan", "--mode", "deleted", intact.string()});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  std::vector<std::string> text = args;
  text.push_back(damaged.string());
  const CommandResult r = Cli(dir, text);
  if (!c.backup) {
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("The file system cannot be recognized."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("backup"), std::string::npos) << r.err;
    return;
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_NE(r.err.find("tarnwick-cli: using the backup boot sector\n"), std::string::npos) << r.err;

  std::vector<std::string> json = args;
  json.insert(json.end(), {"--json", damaged.string()});
  const CommandResult j = Cli(dir, json);
  ASSERT_EQ(j.exitCode, 0) << j.err;
  const auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["backup_boot_sector"], *c.backup);
  if (!c.rescueMap) {
    // The one row of the volume names the copy as the scan does.
    const auto rows = nlohmann::json::parse(Cli(dir, {"partitions", "--json", "--with-copies", damaged.string()}).out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["backup_boot_sector"], *c.backup);
    const auto own = nlohmann::json::parse(Cli(dir, {"partitions", "--json", "--with-copies", intact.string()}).out);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0]["backup_boot_sector"].is_null());
  }

  // The intact volume says nothing of a backup.
  const CommandResult plain = Cli(dir, {"scan", "--mode", "deleted", "--json", intact.string()});
  EXPECT_FALSE(nlohmann::json::parse(plain.out).contains("backup_boot_sector"));
  EXPECT_EQ(plain.err, "");
}

// The NTFS fixture is 32768 sectors: its volume 32767, the copy in the last.
INSTANTIATE_TEST_SUITE_P(
    Volumes, CliBackupBootSectorTest,
    testing::Values(Case{"ntfs_last_sector", "ntfs/deleted.img.xz", Zero(0), 32767},
                    // Older Windows NT kept the copy in the middle of the volume.
                    Case{"ntfs_middle", "ntfs/deleted.img.xz",
                         "dd if=\"$IMG\" of=\"$IMG\" bs=512 skip=32767 seek=16383 count=1 conv=notrunc status=none; " +
                             Zero(32767) + Zero(0),
                         16383},
                    Case{"ntfs_unreadable_first_sector", "ntfs/deleted.img.xz", "", 32767, true},
                    Case{"ntfs_no_copy_left", "ntfs/deleted.img.xz", Zero(32767) + Zero(0), std::nullopt},
                    Case{"fat32", "fat/fat32.img.xz", Zero(0), 6},
                    Case{"fat32_both_copies_gone", "fat/fat32.img.xz", Zero(6) + Zero(0), std::nullopt},
                    Case{"exfat", "exfat/deleted.img.xz", Zero(0), 12},
                    // A copy whose checksum sector disagrees is not believed.
                    Case{"exfat_bad_checksum", "exfat/deleted.img.xz",
                         "printf 'X' | dd of=\"$IMG\" bs=1 seek=$((12 * 512 + 200)) conv=notrunc status=none; " +
                             Zero(0),
                         std::nullopt}),
    [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The Sleuth Kit reads a FAT32 volume whose boot sector is gone through its
// backup as well: the volume's range and label agree.
TEST(CliBackupBootSectorTsk, Fat32PartitionsAgreeWithFsstat) {
  TempDir dir;
  const fs::path damaged = dir / "damaged.img";
  Sh("xz -dc '" + (kFixtures / "fat/fat32.img.xz").string() + "' > '" + damaged.string() + "'; IMG='" +
     damaged.string() + "'; " + Zero(0));
  const CommandResult fsstat = RunCommand({"fsstat", damaged.string()});
  ASSERT_EQ(fsstat.exitCode, 0) << "The Sleuth Kit (scripts/setup installs it): " << fsstat.err;
  ASSERT_NE(fsstat.out.find("Backup Boot Sector: 6"), std::string::npos) << fsstat.out;
  const std::size_t range = fsstat.out.find("Total Range: 0 - ");
  ASSERT_NE(range, std::string::npos) << fsstat.out;
  const std::uint64_t last = std::stoull(fsstat.out.substr(range + 17));
  const std::size_t label = fsstat.out.find("Volume Label (Boot Sector): ");
  ASSERT_NE(label, std::string::npos);
  const std::string tskLabel = fsstat.out.substr(label + 28, fsstat.out.find(' ', label + 28) - label - 28);

  const CommandResult r = Cli(dir, {"partitions", damaged.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "index\tfirst_sector\tsector_count\tfile_system\tlabel\n1\t0\t" + std::to_string(last + 1) +
                       "\tFAT32\t" + tskLabel + "\n");
}

// A FAT32 volume (mkfs.fat, filled with mtools) whose two
// allocation tables are both zeroed by dd, or unreadable by a rescue map:
// its folders are still listed, every file taken as consecutive clusters
// from its first one (which these unfragmented files are), and the scan
// says so on stderr and in the JSON. A deleted photo comes back byte for
// byte.
class CliWithoutFatTablesTest : public testing::TestWithParam<bool> {};

TEST_P(CliWithoutFatTablesTest, FoldersListedAndFilesTakenAsConsecutive) {
  const bool rescueMap = GetParam();
  TempDir dir;
  const std::string d = dir.path().string();
  Sh("cd '" + d + "'; truncate -s 80M card.img; mkfs.fat -F 32 -s 1 -n NOFAT card.img >/dev/null; " +
     "head -c 70000 /dev/urandom > photo.jpg; head -c 9000 /dev/urandom > kept.jpg; echo notes > notes.txt; " +
     "mmd -i card.img ::DCIM ::DCIM/100CAMERA; mcopy -i card.img photo.jpg kept.jpg ::DCIM/100CAMERA/; " +
     "mcopy -i card.img notes.txt ::; mdel -i card.img ::DCIM/100CAMERA/photo.jpg ::notes.txt");
  const fs::path card = dir / "card.img", map = dir / "map";
  const CommandResult fsstat = RunCommand({"fsstat", card.string()});
  ASSERT_EQ(fsstat.exitCode, 0) << "The Sleuth Kit (scripts/setup installs it): " << fsstat.err;
  const std::size_t at = fsstat.out.find("* FAT 0: ");
  ASSERT_NE(at, std::string::npos) << fsstat.out;
  const std::uint64_t fatFirst = std::stoull(fsstat.out.substr(at + 9));
  const std::size_t second = fsstat.out.find("* FAT 1: ");
  ASSERT_NE(second, std::string::npos);
  const std::uint64_t fatEnd = std::stoull(fsstat.out.substr(fsstat.out.find(" - ", second) + 3)) + 1;

  const CommandResult intact = Cli(dir, {"scan", "--mode", "deleted", card.string()});
  ASSERT_EQ(intact.exitCode, 0) << intact.err;
  ASSERT_NE(intact.out.find("01\t70000\t1 FAT32/DCIM/100CAMERA/#hoto.jpg\n"), std::string::npos) << intact.out;
  EXPECT_EQ(intact.err, "");
  EXPECT_FALSE(nlohmann::json::parse(Cli(dir, {"scan", "--mode", "deleted", "--json", card.string()}).out)
                   .contains("allocation_tables_unreadable"));

  std::vector<std::string> args = {"scan", "--mode", "deleted"};
  if (rescueMap) {
    test::WriteFile(map, "0x0 +\n0x0 " + std::to_string(fatFirst * 512) + " +\n" + std::to_string(fatFirst * 512) +
                             " " + std::to_string((fatEnd - fatFirst) * 512) + " -\n" + std::to_string(fatEnd * 512) +
                             " " + std::to_string(fs::file_size(card) - fatEnd * 512) + " +\n");
    args.insert(args.end(), {"--rescue-map", map.string()});
  } else {
    Sh("dd if=/dev/zero of='" + card.string() + "' bs=512 seek=" + std::to_string(fatFirst) +
       " count=" + std::to_string(fatEnd - fatFirst) + " conv=notrunc status=none");
  }
  std::vector<std::string> text = args;
  text.push_back(card.string());
  const CommandResult r = Cli(dir, text);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, intact.out);
  EXPECT_NE(r.err.find("tarnwick-cli: both allocation tables are unreadable: every file is taken as consecutive "
                       "clusters from its first one\n"),
            std::string::npos)
      << r.err;
  std::vector<std::string> json = args;
  json.insert(json.end(), {"--json", card.string()});
  const auto doc = nlohmann::json::parse(Cli(dir, json).out);
  EXPECT_EQ(doc["allocation_tables_unreadable"], true);
  EXPECT_TRUE(test::ReadFile(dir / "log").find("both allocation tables are unreadable") != std::string::npos);

  std::vector<std::string> recover = {"recover", "--mode", "deleted"};
  if (rescueMap) recover.insert(recover.end(), {"--rescue-map", map.string()});
  recover.insert(recover.end(), {card.string(), (dir / "out").string()});
  const CommandResult rec = Cli(dir, recover);
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  EXPECT_EQ(test::ReadFile(dir / "out/1 FAT32/DCIM/100CAMERA/#hoto.jpg"), test::ReadFile(dir / "photo.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Damage, CliWithoutFatTablesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "rescue_map" : "zeroed");
                         });

// Volumes of 4 KiB sectors, as disks behind USB enclosures are formatted:
// the copy counts in the volume's own sectors (NTFS in its last 4 KiB
// sector, FAT32 at 6 x 4 KiB, exFAT's region at 12 x 4 KiB). NTFS and FAT32
// are made in files (mkfs.ntfs -s 4096, mkfs.fat -S 4096), exFAT on a loop
// device of 4 KiB sectors (root only). The first 4 KiB are zeroed.
struct FourKCase {
  const char* name;
  std::string make;  // makes $IMG
  std::uint64_t backup;
  bool needsRoot = false;
};

class CliBackupBootSector4KTest : public testing::TestWithParam<FourKCase> {};

TEST_P(CliBackupBootSector4KTest, DeletedModeReadsTheBackup) {
  const FourKCase& c = GetParam();
  if (c.needsRoot && !test::IsRoot()) GTEST_SKIP() << "needs root (a loop device of 4 KiB sectors)";
  TempDir dir;
  const fs::path intact = dir / "intact.img", damaged = dir / "damaged.img";
  Sh("cd '" + dir.path().string() + "'; IMG='" + intact.string() + "'; " + c.make + "; cp '" + intact.string() + "' '" +
     damaged.string() + "'; dd if=/dev/zero of='" + damaged.string() + "' bs=4096 count=1 conv=notrunc status=none");
  const CommandResult expected = Cli(dir, {"scan", "--mode", "deleted", intact.string()});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  EXPECT_NE(expected.out.find("\t70000\t"), std::string::npos) << expected.out;
  const CommandResult r = Cli(dir, {"scan", "--mode", "deleted", damaged.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected.out);
  EXPECT_EQ(r.err, "tarnwick-cli: using the backup boot sector\n");
  const auto doc = nlohmann::json::parse(Cli(dir, {"scan", "--mode", "deleted", "--json", damaged.string()}).out);
  EXPECT_EQ(doc["backup_boot_sector"], c.backup);
}

const std::string kPhoto = "head -c 70000 /dev/urandom > photo.jpg; ";

INSTANTIATE_TEST_SUITE_P(
    Volumes, CliBackupBootSector4KTest,
    testing::Values(
        // 16 MiB: 4096 sectors of 4 KiB, the volume 4095 of them.
        FourKCase{"ntfs",
                  kPhoto + "truncate -s 16M \"$IMG\"; mkfs.ntfs -q -F -Q -s 4096 \"$IMG\" >/dev/null 2>&1; "
                           "mkdir -p mnt; ntfs-3g \"$IMG\" mnt; cp photo.jpg mnt/; sync; rm mnt/photo.jpg; "
                           "umount mnt",
                  4095 * 8, true},
        FourKCase{"fat32",
                  kPhoto + "truncate -s 300M \"$IMG\"; mkfs.fat -F 32 -S 4096 -s 1 \"$IMG\" >/dev/null; "
                           "mcopy -i \"$IMG\" photo.jpg ::; mdel -i \"$IMG\" ::photo.jpg",
                  6 * 8},
        FourKCase{"exfat",
                  kPhoto + "truncate -s 64M \"$IMG\"; L=$(losetup --find --show --sector-size 4096 \"$IMG\"); "
                           "trap 'losetup --detach $L' EXIT; mkfs.exfat $L >/dev/null; mkdir -p mnt; "
                           "mount -t exfat $L mnt 2>/dev/null || exfat-fuse $L mnt >/dev/null 2>&1 || "
                           "mount.exfat-fuse $L mnt; cp photo.jpg mnt/; sync; rm mnt/photo.jpg; umount mnt",
                  12 * 8, true}),
    [](const testing::TestParamInfo<FourKCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick
