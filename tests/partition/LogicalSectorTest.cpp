// Partition tables of disks whose logical sectors are larger than 512 bytes
// (the USB enclosures of large disks show 4096): fdisk -b writes MBR and GPT
// tables that count in those sectors, mkfs.fat -S and mkfs.ntfs -s format
// the partitions with the same sector size. The parser must list every
// partition where it lies, in 512-byte sectors of the disk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Text.h"
#include "partition/PartitionTable.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::RunCommand;

constexpr std::uint64_t kMiB = 1024 * 1024;
const std::string kBasicData = "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";

// A 64 MiB disk image: a 32 MiB FAT16 volume at 1 MiB (label FATBIG), a
// 16 MiB NTFS volume at 33 MiB (label NTFSBIG), and an unformatted 8 MiB
// partition at 50 MiB (a logical partition of an extended one at 49 MiB on
// MBR). Everything counts in sectors of sectorBytes.
fs::path MakeDisk(const test::TempDir& dir, bool gpt, std::uint32_t sectorBytes) {
  const fs::path disk = dir / "disk.img";
  const auto at = [&](std::uint64_t mib) { return std::to_string(mib * kMiB / sectorBytes); };
  std::string script;
  if (gpt) {
    script = "g\nn\n1\n" + at(1) + "\n+32M\nt\n" + kBasicData + "\nn\n2\n" + at(33) + "\n+16M\nt\n2\n" + kBasicData +
             "\nn\n3\n" + at(50) + "\n+8M\nt\n3\n" + kBasicData + "\nw\n";
  } else {
    script = "o\nn\np\n1\n" + at(1) + "\n+32M\nt\n6\nn\np\n2\n" + at(33) + "\n+16M\nt\n2\n7\nn\ne\n3\n" + at(49) +
             "\n\nn\n" + at(50) + "\n+8M\nt\n5\n7\nw\n";
  }
  const std::string ss = std::to_string(sectorBytes);
  const std::string spc = std::to_string(4096 / sectorBytes);  // 4 KiB clusters
  const std::string d = dir.path().string();
  const test::CommandResult made = RunCommand(
      {"sh", "-c",
       "set -e; cd '" + d + "'; truncate -s 64M disk.img; fdisk -b " + ss + " disk.img >fdisk.log 2>&1; " +
           "truncate -s 32M fat.img; mkfs.fat -F 16 -S " + ss + " -s " + spc + " -n FATBIG fat.img >/dev/null; " +
           "truncate -s 16M ntfs.img; mkfs.ntfs -q -F -Q -s " + ss + " -L NTFSBIG ntfs.img >/dev/null 2>&1; " +
           "dd if=fat.img of=disk.img bs=1M seek=1 conv=notrunc status=none; " +
           "dd if=ntfs.img of=disk.img bs=1M seek=33 conv=notrunc status=none"},
      script);
  EXPECT_EQ(made.exitCode, 0) << made.err << test::ReadFile(dir / "fdisk.log");
  return disk;
}

struct Expected {
  std::uint64_t first;
  std::uint64_t count;
  int type;
  std::string label;
};

struct Case {
  bool gpt;
  std::uint32_t sectorBytes;
};

class LogicalSectorTest : public testing::TestWithParam<Case> {};

TEST_P(LogicalSectorTest, PartitionsLieWhereTheTableSaysInItsOwnSectors) {
  const Case c = GetParam();
  test::TempDir dir;
  const fs::path image = MakeDisk(dir, c.gpt, c.sectorBytes);
  const std::uint64_t k = c.sectorBytes / 512;
  // The FAT volume fills its partition; the NTFS volume is one of its own
  // sectors shorter than its partition.
  const std::vector<Expected> expected = {
      {1 * kMiB / 512, 32 * kMiB / 512, kFsFat16, "FATBIG"},
      {33 * kMiB / 512, 16 * kMiB / 512 - k, kFsNtfs, "NTFSBIG"},
      {50 * kMiB / 512, 8 * kMiB / 512, kFsUnknown, ""},
  };

  CDiskDev disk(image.string());
  ASSERT_TRUE(disk.IsOpen());
  // An image file cannot tell its sector size; a GPT header in logical
  // sector 1 tells it, an MBR does not.
  EXPECT_EQ(CPartitionTableAnalyze::DetectLogicalSectorSize(disk), c.gpt ? c.sectorBytes : 512U);
  PartitionEntryList list;
  if (c.gpt)
    CPartitionTableAnalyze::AnalyzePartitionTable(disk, list);
  else
    CPartitionTableAnalyze::AnalyzePartitionTable(disk, list, c.sectorBytes);
  ASSERT_EQ(list.size(), expected.size());
  auto entry = list.begin();
  for (const Expected& e : expected) {
    const PartitionEntry& got = **entry++;
    EXPECT_EQ(got.firstSector, e.first) << e.label;
    EXPECT_EQ(got.sectorCount, e.count) << e.label;
    EXPECT_EQ(got.type, e.type) << e.label;
    EXPECT_EQ(ToUtf8(got.label), e.label);
    ASSERT_NE(got.device, nullptr);
    EXPECT_EQ(got.device->GetSectorCount(), e.count);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, LogicalSectorTest,
                         testing::Values(Case{true, 512}, Case{true, 2048}, Case{true, 4096}, Case{false, 512},
                                         Case{false, 1024}, Case{false, 4096}),
                         [](const testing::TestParamInfo<Case>& p) {
                           return std::string(p.param.gpt ? "Gpt" : "Mbr") + std::to_string(p.param.sectorBytes);
                         });

// A value that is no sector size falls back to 512.
TEST(LogicalSectorSizeTest, OtherSizesCountAs512) {
  test::TempDir dir;
  const fs::path image = MakeDisk(dir, false, 512);
  CDiskDev disk(image.string());
  for (const std::uint32_t odd : {0U, 256U, 520U, 8192U}) {
    PartitionEntryList list;
    ASSERT_EQ(CPartitionTableAnalyze::AnalyzePartitionTable(disk, list, odd), 3U) << odd;
    EXPECT_EQ(list.front()->firstSector, 2048U) << odd;
  }
}

}  // namespace
}  // namespace tarnwick
