// The grid the reassembly of carved photos works on, for cards whose boot
// sector is not where the plain search looks: a FAT32 volume in a GPT
// partition (sgdisk), and FAT16 cards (mkfs.fat, mtools) whose boot sector
// is zeroed, where the full scan's candidate gives it. The Sleuth Kit's
// fsstat, run before the damage, tells the truth. The structures of exFAT
// and NTFS volumes (mkfs.exfat, mkfs.ntfs) that hold no photo's piece,
// against The Sleuth Kit's istat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "flows/CarvingGrid.h"
#include "flows/FullFlow.h"
#include "support/CutPhoto.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::CommandResult;
using test::RunCommand;

std::uint64_t Number(const std::string& text, const char* pattern) { return test::CapturedNumber(text, pattern); }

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
    const CommandResult made = test::MakeImage(img, c.make);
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

// Whether every sector of the list lies in one of runs.
bool Covered(const std::vector<std::uint64_t>& sectors, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& runs) {
  for (std::uint64_t s : sectors)
    if (std::none_of(runs.begin(), runs.end(), [&](const auto& r) { return s >= r.first && s < r.second; })) return false;
  return true;
}

// The numbers istat lists after the line that holds after (up to the next
// line that holds letters).
std::vector<std::uint64_t> Listed(const std::string& text, const std::string& after) {
  std::vector<std::uint64_t> out;
  const std::size_t at = text.find(after);
  if (at == std::string::npos) return out;
  std::istringstream lines(text.substr(text.find('\n', at) + 1));
  for (std::string line; std::getline(lines, line);) {
    if (std::any_of(line.begin(), line.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) break;
    std::istringstream numbers(line);
    for (std::uint64_t n; numbers >> n;)
      if (n != 0) out.push_back(n);  // 0: the padding of istat's last line
  }
  return out;
}

TEST(CarvingGrid, StructuresOfExfatAndNtfsVolumesAreReserved) {
  test::TempDir dir;
  const std::string exfat = (dir / "e.img").string(), ntfs = (dir / "n.img").string();
  ASSERT_EQ(RunCommand({"sh", "-c", "truncate -s 64M '" + exfat + "' && mkfs.exfat -c 4K '" + exfat + "' >/dev/null"}).exitCode, 0);
  ASSERT_EQ(RunCommand({"sh", "-c", "truncate -s 16M '" + ntfs + "' && mkfs.ntfs -F -Q -c 8192 '" + ntfs +
                                        "' >/dev/null 2>&1"}).exitCode, 0);
  {
    SCOPED_TRACE("exFAT");
    test::MemoryDev device(Bytes(exfat));
    const ClusterGrid grid = CarvingGrid(device, nullptr);
    const CommandResult files = RunCommand({"fls", exfat});
    for (const char* name : {"$ALLOC_BITMAP", "$UPCASE_TABLE"}) {
      SCOPED_TRACE(name);
      const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(files.out, found, std::regex(std::string(R"((\d+):\s+\)") + name));
        return found;
      }();
      ASSERT_FALSE(m.empty()) << files.out;
      const std::vector<std::uint64_t> sectors = Listed(RunCommand({"istat", exfat, m[1]}).out, "Sectors:");
      ASSERT_FALSE(sectors.empty());
      std::string runs;
      for (const auto& [first, end] : grid.reserved) runs += " " + std::to_string(first) + "-" + std::to_string(end);
      EXPECT_TRUE(Covered(sectors, grid.reserved)) << sectors.front() << ".." << sectors.back() << " in" << runs;
    }
  }
  {
    SCOPED_TRACE("NTFS");
    test::MemoryDev device(Bytes(ntfs));
    const ClusterGrid grid = CarvingGrid(device, nullptr);
    ASSERT_EQ(grid.sectorsPerCluster, 16u);
    for (const char* record : {"0", "1"}) {  // $MFT, $MFTMirr
      SCOPED_TRACE(record);
      std::vector<std::uint64_t> sectors;
      for (std::uint64_t cluster : Listed(RunCommand({"istat", ntfs, record}).out, "Type: $DATA"))
        for (std::uint64_t i = 0; i < grid.sectorsPerCluster; ++i) sectors.push_back(cluster * grid.sectorsPerCluster + i);
      ASSERT_FALSE(sectors.empty());
      EXPECT_TRUE(Covered(sectors, grid.reserved));
    }
  }
}

// A photo cut at the device's end whose rest lies after another photo; the
// first clusters of an exFAT volume's heap (its bitmap, up-case table and
// root folder) hold a copy of the start of that rest. They are the volume's,
// so no piece is taken from them.
TEST(CarvingGrid, NoPieceOfAPhotoIsTakenFromTheStructures) {
  test::TempDir dir;
  const std::string img = (dir / "e.img").string();
  ASSERT_EQ(RunCommand({"sh", "-c", "truncate -s 8M '" + img + "' && mkfs.exfat -c 4K '" + img + "' >/dev/null"}).exitCode, 0);
  test::MemoryDev device(Bytes(img));
  const ClusterGrid grid = CarvingGrid(device, nullptr);
  ASSERT_FALSE(grid.reserved.empty());
  std::uint64_t reservedStart = UINT64_MAX, reservedEnd = 0;
  for (const auto& [first, end] : grid.reserved) {
    reservedStart = std::min(reservedStart, first);
    reservedEnd = std::max(reservedEnd, end);
  }
  ASSERT_EQ(reservedStart, grid.firstSector);  // the heap begins with them

  // The other photo after the structures, the rest on the next cluster,
  // and in the structures a copy of the start of the rest.
  const std::uint64_t firstPiece = 40, otherAt = reservedEnd;
  const std::uint64_t afterOther = otherAt + test::OtherPhotoSectors();
  const std::uint64_t restAt = grid.firstSector + (afterOther - grid.firstSector + grid.sectorsPerCluster - 1) /
                                                      grid.sectorsPerCluster * grid.sectorsPerCluster;
  test::CutPhoto cut = test::CutPhotoOnDevice(device, firstPiece, otherAt, restAt);
  const std::uint64_t copySectors = std::min<std::uint64_t>(reservedEnd - reservedStart, restAt - reservedStart);
  std::copy(device.Sector(restAt), device.Sector(restAt + copySectors), device.Sector(reservedStart));
  EXPECT_EQ(ReassembleFragmentedJpegs(device, cut.records, grid).reassembled, 1u);
  const CRawFileInfo& cutPhoto = **std::prev(cut.records.end());
  EXPECT_EQ(cutPhoto.size, cut.photo.size());
  ASSERT_EQ(cutPhoto.pieces.size(), 2u);
  EXPECT_EQ(cutPhoto.pieces[1].startSector, restAt);
}

}  // namespace
}  // namespace tarnwick
