// The grid the reassembly of carved photos works on, for cards whose boot
// sector is not where the plain search looks: a FAT32 volume in a GPT
// partition (sgdisk), and FAT16 cards (mkfs.fat, mtools) whose boot sector
// is zeroed, where the full scan's candidate gives it. The Sleuth Kit's
// fsstat, run before the damage, tells the truth.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "flows/CarvingGrid.h"
#include "flows/FullFlow.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::CommandResult;
using test::RunCommand;

std::uint64_t Number(const std::string& text, const char* pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return ~0ull;
  return std::stoull(m[1]);
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GridCase {
  const char* name;
  const char* make;     // shell, makes $IMG
  const char* fsstat;   // the fsstat options of the volume
  std::uint64_t offset;  // sectors before the volume
  const char* damage;   // shell, run on $IMG after fsstat
  bool fullScan;        // the grid is the full scan's candidate's
};

TEST(CarvingGrid, FromAPartitionOfTheTablesOrTheFullScansCandidate) {
  const GridCase cases[] = {
      {"FAT32 in a GPT partition",
       "truncate -s 48M $IMG && sgdisk -o -n 1:2048:+40M -t 1:0700 $IMG && mkfs.fat -F 32 -s 1 --offset 2048 $IMG",
       "-o 2048", 2048, "true", false},
      {"FAT16 4 KiB, boot sector zeroed",
       "truncate -s 20M $IMG && mkfs.fat -F 16 -s 8 -n CARD $IMG && mmd -i $IMG ::/DCIM ::/DCIM/100CANON && "
       "for i in 1 2 3 4 5 6; do head -c $((i * 9000)) /dev/urandom > $IMG.$i; mcopy -i $IMG $IMG.$i ::/DCIM/100CANON/IMG_000$i.JPG; done",
       "", 0, "dd if=/dev/zero of=$IMG bs=512 count=1 conv=notrunc", true},
      {"FAT16 16 KiB, boot sector zeroed",
       "truncate -s 80M $IMG && mkfs.fat -F 16 -s 32 -n CARD $IMG && mmd -i $IMG ::/DCIM ::/DCIM/100CANON ::/MISC && "
       "for i in 1 2 3 4 5 6; do head -c $((i * 30000)) /dev/urandom > $IMG.$i; mcopy -i $IMG $IMG.$i ::/DCIM/100CANON/IMG_000$i.JPG; done",
       "", 0, "dd if=/dev/zero of=$IMG bs=512 count=1 conv=notrunc", true},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string img = (dir / "v.img").string();
    const CommandResult made = RunCommand({"sh", "-c", "IMG='" + img + "'; " + c.make + " >/dev/null 2>&1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CommandResult said = RunCommand({"sh", "-c", std::string("fsstat ") + c.fsstat + " '" + img + "'"});
    ASSERT_EQ(said.exitCode, 0) << said.err;
    const std::uint64_t perCluster = Number(said.out, R"(Cluster Size:\s+(\d+))") / Number(said.out, R"(Sector Size:\s+(\d+))");
    const std::uint64_t first =
        c.offset + Number(said.out, said.out.find("Cluster Area:") != std::string::npos ? R"(Cluster Area:\s+(\d+))"
                                                                                          : R"(Data Area:\s+(\d+))");
    ASSERT_EQ(RunCommand({"sh", "-c", "IMG='" + img + "'; " + c.damage}).exitCode, 0);

    test::MemoryDev device(Bytes(img));
    // The plain search finds no boot sector where it looks.
    const ClusterGrid plain = FindClusterGrid(device);
    EXPECT_EQ(plain.firstSector, 0u);
    EXPECT_EQ(plain.sectorsPerCluster, 1u);

    ClusterGrid grid;
    if (c.fullScan) {
      FullScanSession session(device);
      ASSERT_EQ(session.Run({}, nullptr), FlowStatus::kDone);
      EXPECT_EQ(CarvingGrid(device, nullptr).sectorsPerCluster, 1u);  // without the scan nothing tells
      grid = CarvingGrid(device, &session.Candidates());
    } else {
      grid = CarvingGrid(device, nullptr);
    }
    EXPECT_EQ(grid.firstSector, first);
    EXPECT_EQ(grid.sectorsPerCluster, perCluster);
  }
}

}  // namespace
}  // namespace tarnwick
