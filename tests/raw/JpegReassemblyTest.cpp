// The cluster grid of volumes made by mkfs.fat, mkfs.exfat and mkfs.ntfs,
// against what The Sleuth Kit's fsstat and exfatprogs' dump.exfat say; the
// claimed runs of carved files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "raw/JpegAnalyser.h"
#include "raw/JpegReassembly.h"
#include "support/CutPhoto.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::CommandResult;
using test::RunCommand;

std::uint64_t Number(const std::string& text, const char* pattern) { return test::CapturedNumber(text, pattern); }

// A carved JPEG of files as the scan leaves it: its start and carved size.
CRawFileInfo* AddJpeg(RawFileSet& files, std::uint64_t start, std::uint64_t size) {
  auto record = std::make_unique<CRawFileInfo>();
  record->startSector = start;
  record->type = kJpegType;
  record->size = size;
  CRawFileInfo* raw = record.get();
  files.insert(std::move(record));
  return raw;
}

struct GridCase {
  const char* name;
  const char* make;  // shell, makes $IMG
  const char* oracle;  // fsstat or dump.exfat
  std::uint64_t offset;  // sectors before the volume
};

TEST(JpegReassembly, ClusterGridOfEveryVolumeKind) {
  const GridCase cases[] = {
      {"FAT12 4 KiB", "truncate -s 4M $IMG && mkfs.fat -s 8 $IMG", "fsstat", 0},
      {"FAT16 2 KiB", "truncate -s 32M $IMG && mkfs.fat -F 16 -s 4 $IMG", "fsstat", 0},
      {"FAT32 512 B", "truncate -s 40M $IMG && mkfs.fat -F 32 -s 1 $IMG", "fsstat", 0},
      {"exFAT 32 KiB", "truncate -s 64M $IMG && mkfs.exfat -c 32K $IMG", "dump.exfat", 0},
      {"NTFS 8 KiB", "truncate -s 16M $IMG && mkfs.ntfs -F -Q -c 8192 $IMG", "fsstat", 0},
      {"FAT32 in an MBR partition",
       "truncate -s 48M $IMG && echo 'start=2048, type=c' | sfdisk -q $IMG && "
       "mkfs.fat -F 32 -s 1 --offset 2048 $IMG",
       "fsstat -o 2048", 2048},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string img = (dir / "v.img").string();
    const CommandResult made = test::MakeImage(img, c.make);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const CommandResult said = RunCommand({"sh", "-c", std::string("timeout 20 ") + c.oracle + " '" + img + "'"});
    ASSERT_EQ(said.exitCode, 0) << said.err;
    std::uint64_t first = 0, perCluster = 0;
    if (std::string(c.oracle) == "dump.exfat") {
      first = Number(said.out, R"(Cluster Heap Offset \(sector offset\):\s+(\d+))");
      perCluster = 1ull << Number(said.out, R"(Sector per Cluster bits:\s+(\d+))");
    } else {
      const std::uint64_t sector = Number(said.out, R"(Sector Size:\s+(\d+))");
      perCluster = Number(said.out, R"(Cluster Size:\s+(\d+))") / sector;
      // FAT: the first sector of the clusters (after FAT12/16's root
      // folder); NTFS clusters count from the volume's start.
      if (said.out.find("Cluster Area:") != std::string::npos) first = Number(said.out, R"(Cluster Area:\s+(\d+))");
      else if (said.out.find("Data Area:") != std::string::npos) first = Number(said.out, R"(Data Area:\s+(\d+))");
    }
    std::ifstream in(img, std::ios::binary);
    std::vector<std::uint8_t> head(4u << 20);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    test::MemoryDev device(std::move(head));
    const ClusterGrid grid = FindClusterGrid(device);
    EXPECT_EQ(grid.firstSector, c.offset + first);
    EXPECT_EQ(grid.sectorsPerCluster, perCluster);
  }
  // No boot sector: 512-byte sectors from sector 0.
  test::MemoryDev blank(64);
  const ClusterGrid none = FindClusterGrid(blank);
  EXPECT_EQ(none.firstSector, 0u);
  EXPECT_EQ(none.sectorsPerCluster, 1u);
}

TEST(JpegReassembly, ClaimedRunsMergeAndAnswerWhatFollows) {
  ClaimedRuns runs;
  runs.Add(10, 20);
  runs.Add(30, 40);
  runs.Add(20, 25);  // touches the first
  runs.Add(5, 5);    // empty
  runs.Add(38, 50);  // overlaps the second
  EXPECT_EQ(runs.RunCount(), 2u);
  struct Ask {
    std::uint64_t sector;
    bool claimed;
    std::uint64_t endOfClaim, nextClaim;
  } asks[] = {
      {9, false, 9, 10}, {10, true, 25, 10}, {24, true, 25, 24}, {25, false, 25, 30},
      {49, true, 50, 49}, {50, false, 50, ~0ull},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.sector);
    EXPECT_EQ(runs.Claimed(a.sector), a.claimed);
    EXPECT_EQ(runs.EndOfClaim(a.sector), a.endOfClaim);
    EXPECT_EQ(runs.NextClaim(a.sector), a.nextClaim);
  }
  runs.Add(0, 100);
  EXPECT_EQ(runs.RunCount(), 1u);
}

// A photo whose first piece fills the device's last sectors, its rest in a
// gap near the start (the allocator wrapped round): the carved run stops at
// the device's end without an end marker and is put back together.
TEST(JpegReassembly, PhotoCutAtTheDeviceEndTakesItsRestFromTheStart) {
  const std::string other =
      test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera/Samsung_Digimax_i50_MP3.jpg");
  const std::string photo =
      test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera/Canon_PowerShot_S40.jpg");
  ASSERT_FALSE(other.empty());
  ASSERT_GT(photo.size(), 60 * kSectorSize);
  constexpr std::uint64_t kSectors = 256;
  const std::uint64_t otherSectors = (other.size() + kSectorSize - 1) / kSectorSize;
  for (const std::uint64_t firstPiece : {20u, 29u, 40u, 47u, 55u}) {
  SCOPED_TRACE(firstPiece);
  test::MemoryDev device(kSectors);
  std::copy(other.begin(), other.end(), device.Sector(0));
  const std::size_t cut = firstPiece * kSectorSize;
  std::copy(photo.begin(), photo.begin() + cut, device.Sector(kSectors - firstPiece));
  std::copy(photo.begin() + cut, photo.end(), device.Sector(otherSectors));

  RawFileSet files;
  AddJpeg(files, 0, other.size());
  CRawFileInfo* cutPhoto = AddJpeg(files, kSectors - firstPiece, cut);  // as carved: up to the device's end
  const ReassemblyCounts counts = ReassembleFragmentedJpegs(device, files, FindClusterGrid(device));
  EXPECT_EQ(counts.reassembled, 1u) << counts.checked << " decoded, " << counts.suspects << " suspects";
  EXPECT_EQ(cutPhoto->size, photo.size());
  ASSERT_EQ(cutPhoto->pieces.size(), 2u);
  EXPECT_EQ(cutPhoto->pieces[0].startSector, kSectors - firstPiece);
  EXPECT_EQ(cutPhoto->pieces[0].sectors, firstPiece);
  EXPECT_EQ(cutPhoto->pieces[1].startSector, otherSectors);
  }
}

// After a format, a FAT32 volume's root folder (its label entry) fills the
// first cluster; a photo cut at the device's end goes on past it, between
// two other photos. The folder's cluster, not being a photo's, is no piece.
TEST(JpegReassembly, Fat32RootFolderIsNoPieceOfAPhoto) {
  test::TempDir dir;
  const std::string img = (dir / "v.img").string();
  ASSERT_EQ(RunCommand({"sh", "-c", "truncate -s 40M '" + img + "' && mkfs.fat -F 32 -s 1 -n CARD '" + img +
                                        "' >/dev/null"})
                .exitCode,
            0);
  const std::string bytes = test::ReadFile(img);
  ASSERT_EQ(bytes.size(), 40u << 20);
  test::MemoryDev device(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  const ClusterGrid grid = FindClusterGrid(device);
  const CommandResult said = RunCommand({"fsstat", img});
  EXPECT_EQ(grid.rootSector, Number(said.out, R"(Data Area:\s+(\d+))"));
  ASSERT_NE(grid.rootSector, 0u);

  const std::uint64_t otherAt = grid.rootSector + 1;
  const std::uint64_t restAt = otherAt + test::OtherPhotoSectors();
  test::CutPhoto cut = test::CutPhotoOnDevice(device, 40, otherAt, restAt);
  EXPECT_EQ(ReassembleFragmentedJpegs(device, cut.records, grid).reassembled, 1u);
  const CRawFileInfo& cutPhoto = **std::prev(cut.records.end());
  EXPECT_EQ(cutPhoto.size, cut.photo.size());
  ASSERT_EQ(cutPhoto.pieces.size(), 2u);
  EXPECT_EQ(cutPhoto.pieces[1].startSector, restAt);
}

// A photo's first piece followed by another photo's last piece: the carve
// finds that one's end marker, so the first photo seems whole and claims the
// second's last piece. Both are put back together (the second pass decodes
// the photos that seemed whole next to a suspect left in pieces).
TEST(JpegReassembly, APhotoThatEndsInAnotherOnesEndMarkerIsPutTogetherToo) {
  const std::string a = test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera/Canon_PowerShot_S40.jpg");
  const std::string b =
      test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera/orientation_landscape_1.jpg");
  ASSERT_GT(a.size(), 40 * kSectorSize);
  ASSERT_GT(b.size(), 200 * kSectorSize);
  const auto sectorsOf = [](std::size_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; };
  // 4 KiB clusters: A1 at 8, B1 at 32, A2 at 96, B2 at 208.
  constexpr std::uint64_t kA1 = 8, kB1 = 32, kA2 = 96, kB2 = 208;
  const std::size_t cutA = (kB1 - kA1) * kSectorSize, cutB = (kA2 - kB1) * kSectorSize;
  test::MemoryDev device(512);
  std::copy(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cutA), device.Sector(kA1));
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(cutB), device.Sector(kB1));
  std::copy(a.begin() + static_cast<std::ptrdiff_t>(cutA), a.end(), device.Sector(kA2));
  std::copy(b.begin() + static_cast<std::ptrdiff_t>(cutB), b.end(), device.Sector(kB2));
  const std::uint64_t aEnd = kA2 + sectorsOf(a.size() - cutA);  // where the carve finds A's end marker
  RawFileSet files;
  CRawFileInfo* first = AddJpeg(files, kA1, (aEnd - kA1) * kSectorSize);   // reaches over B's start
  CRawFileInfo* second = AddJpeg(files, kB1, (aEnd - kB1) * kSectorSize);  // ends in A's end marker
  const ReassemblyCounts counts = ReassembleFragmentedJpegs(device, files, ClusterGrid{0, 8, 0});
  EXPECT_EQ(counts.reassembled, 2u) << counts.checked << " decoded, " << counts.suspects << " suspects";
  EXPECT_EQ(first->size, a.size());
  ASSERT_EQ(first->pieces.size(), 2u);
  EXPECT_EQ(first->pieces[0].startSector, kA1);
  EXPECT_EQ(first->pieces[1].startSector, kA2);
  EXPECT_EQ(second->size, b.size());
  ASSERT_EQ(second->pieces.size(), 2u);
  EXPECT_EQ(second->pieces[0].startSector, kB1);
  EXPECT_EQ(second->pieces[0].sectors, kA2 - kB1);
  EXPECT_EQ(second->pieces[1].startSector, kB2);
}

// A photo a folder lists, with a preview appended after its end marker,
// written in two pieces that break inside the preview: the photo's picture
// decodes whole in its first run, the preview's rest lies past another
// photo. The preview is followed from where it begins, and the pieces end
// where the entry's size says.
TEST(JpegReassembly, ListedPhotoWhosePreviewBreaksTakesThePreviewsRest) {
  const auto fixture = [](const char* name) {
    return test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / "camera" / name);
  };
  // The preview's entropy-coded data begins 1448 bytes in; the break lies
  // well inside it.
  const std::string file = fixture("Canon_PowerShot_S40.jpg") + fixture("orientation_landscape_1.jpg");
  const std::string other = fixture("Samsung_Digimax_i50_MP3.jpg");
  constexpr std::uint64_t kStart = 100, kFirstPiece = 90, kOtherAt = kStart + kFirstPiece, kRestAt = 300;
  ASSERT_GT(kFirstPiece * kSectorSize, fixture("Canon_PowerShot_S40.jpg").size() + 1448 + 4096);
  ASSERT_LT(kFirstPiece * kSectorSize, file.size());
  test::MemoryDev device(std::uint64_t{1024});
  const auto cut = static_cast<std::ptrdiff_t>(kFirstPiece * kSectorSize);
  std::copy(file.begin(), file.begin() + cut, device.Sector(kStart));
  std::copy(other.begin(), other.end(), device.Sector(kOtherAt));
  std::copy(file.begin() + cut, file.end(), device.Sector(kRestAt));
  ClaimedRuns claims;
  claims.Add(kOtherAt, kOtherAt + (other.size() + kSectorSize - 1) / kSectorSize);
  std::vector<ListedJpeg> photos{{kStart, file.size(), UINT64_MAX, {}}};
  const ReassemblyCounts counts = ReassembleListedJpegs(device, photos, claims, FindClusterGrid(device));
  EXPECT_EQ(counts.reassembled, 1u) << counts.checked << " decoded, " << counts.suspects << " suspects";
  ASSERT_EQ(photos[0].pieces.size(), 2u);
  EXPECT_EQ(photos[0].pieces[0].startSector, kStart);
  EXPECT_EQ(photos[0].pieces[0].sectors, kFirstPiece);
  EXPECT_EQ(photos[0].pieces[1].startSector, kRestAt);
  EXPECT_EQ(photos[0].pieces[1].sectors, (file.size() - kFirstPiece * kSectorSize + kSectorSize - 1) / kSectorSize);
}

}  // namespace
}  // namespace tarnwick
