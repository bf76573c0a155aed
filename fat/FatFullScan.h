// CFATSearchController: the FAT member of the combined full scan. It looks
// at every sector of the device once and collects four kinds of evidence:
// boot sectors, first sectors of FAT copies, directory sectors and the
// entries inside them. From these it makes FAT partition candidates
// (CFATSearchedPartitionInfo), also where no boot sector survives (a
// directory's "." entry names its own cluster, which puts the data start at
// sector - cluster size * (cluster - 2)), confirms them with the directories
// that fall on their cluster grid and with carved files whose first cluster
// a directory entry names, and weighs them for the full scan.
//
// BuildFileTree makes the tree of a candidate through FATTreeBuilder: the
// root directory when a boot sector was seen, every directory found on the
// device whose "." entry fits the candidate (named "DIR<n>" when no entry of
// the tree names it), orphans under "LOST DIR", and the "Raw Files" of the
// carved files no FAT file covers.
//
// Memory is bounded whatever the device holds (see the k... limits below):
// past a limit further evidence of that kind is not recorded, the scan goes
// on. At the limits the scan holds about 4 Mi directory-sector records (24
// bytes each, ~96 MiB), 4 Mi file hints (16 bytes each, ~64 MiB), 64 Ki
// candidates and 4 Ki labels.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "fat/FatDirEntry.h"
#include "scan/SearchController.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

// What one 512-byte sector looks like as a directory sector.
struct DirSectorInfo {
  static constexpr int kNotDirectory = 0;
  static constexpr int kDirectoryPart = 1;   // entries, no "." / ".."
  static constexpr int kDirectoryStart = 2;  // begins with "." and ".."

  int kind = kNotDirectory;
  std::int64_t dotCluster = -1;
  std::int64_t dotDotCluster = -1;
  std::uint32_t largestCluster = 0;
  int entries = 0;  // entries counted (not the dots, not long-name pieces)
};

// Tests the first 512 bytes of sector as a directory sector, with the strict
// entry test. A shorter view is not a directory sector.
DirSectorInfo TestFatDirectorySector(ByteView sector, const FatEntryChecks& checks);

// Candidate weights of the evidence flags: FAT part (50 both copies found,
// 46 one, else 15) plus boot part (FAT12/16: 50 with a boot sector, else 15;
// FAT32: 50 both boot sectors, 46 one, else 15).
std::int64_t FatCandidateScore(const CFATSearchedPartitionInfo& candidate);

class CFATSearchController : public IFileSystemSearchController {
 public:
  // Limits of what a scan records (see the file comment).
  static constexpr std::size_t kMaxCandidates = 65536;
  static constexpr std::size_t kMaxDirectorySectors = std::size_t{1} << 22;
  static constexpr std::size_t kMaxFileHints = std::size_t{1} << 22;
  static constexpr std::size_t kMaxLabels = 4096;
  // Sectors read at once within a chunk.
  static constexpr std::uint64_t kReadSectors = 256;

  CFATSearchController();
  ~CFATSearchController() override;

  void SetDevice(IStorageDev* device) override { device_ = device; }
  void SetChunkSectors(int sectors) override { chunkSectors_ = sectors; }
  void BeginSearch() override;
  // Adds to "FAT Boot Records", "FAT Folders", "FAT Folder Parts" and
  // "Total Files Found". Always true.
  bool SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) override;
  // Gives the candidates their volume labels.
  void EndSearch() override;
  // Drops the unsupported candidates, weighs the others and hands them
  // over; the controller keeps none.
  void GetFoundPartitions(PartitionCandidateList& out) override;
  void SetRawFileIterator(RawFileIterator* iterator) override { rawFiles_ = iterator; }
  int GetControllerKind() const override { return kControllerFat; }
  // Blocking; the work runs on a thread of its own. partition must be a
  // CFATSearchedPartitionInfo. Null on cancel or when the candidate cannot
  // be read.
  TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1, int reserved2,
                        IDIRBuildCallback* callback) override;
  bool CanBuildTree(int fileSystemType) const override {
    return fileSystemType >= kFsFat12 && fileSystemType <= kFsFat32;
  }

  // A directory sector seen by the scan: the "." and ".." clusters of a
  // directory's first sector, -1 and -1 for another directory sector.
  struct DirSectorRecord {
    std::uint64_t sector = 0;
    std::int64_t dotCluster = -1;
    std::int64_t dotDotCluster = -1;
  };
  // In ascending sector order; kept after the scan for BuildFileTree.
  const std::vector<DirSectorRecord>& DirectorySectors() const { return dirSectors_; }
  // The candidates of the running scan (before GetFoundPartitions).
  std::size_t CandidateCount() const { return candidates_.size(); }

 private:
  struct FileHint {
    int type = 0;
    std::uint32_t cluster = 0;  // first cluster - 2
    std::uint64_t dirSector = 0;
  };
  using CandidatePtr = std::unique_ptr<CFATSearchedPartitionInfo>;

  void TestSector(ByteView sector, std::uint64_t s, ScanCounters& counters);
  bool TestBootSector(ByteView sector, std::uint64_t s, ScanCounters& counters);
  bool TestFatStart(ByteView sector, std::uint64_t s);
  void TestDirectory(ByteView sector, std::uint64_t s, ScanCounters& counters);
  std::unique_ptr<CFATSearchedPartitionInfo> MakeBootCandidate(ByteView boot, std::int64_t start, bool backup) const;
  std::unique_ptr<CFATSearchedPartitionInfo> MakeDirectoryCandidate(std::int64_t dataStart, int clusterSize) const;
  CFATSearchedPartitionInfo* FindCandidate(std::int64_t dataStart, int clusterSize) const;
  CFATSearchedPartitionInfo* AddCandidate(CandidatePtr candidate, bool enterFatStarts);
  void ConfirmOrMake(std::uint64_t s, std::uint32_t dotCluster, ScanCounters& counters);
  std::uint64_t DeviceSectors() const;

  IStorageDev* device_ = nullptr;
  int chunkSectors_ = kFullScanChunkSectors;
  RawFileIterator* rawFiles_ = nullptr;
  FatEntryChecks checks_;
  bool searchBootSectors_ = true;
  bool useFirstFat_ = true;
  bool useSecondFat_ = true;

  std::multimap<std::int64_t, CandidatePtr> candidates_;                // by firstSector
  std::multimap<std::uint64_t, CFATSearchedPartitionInfo*> fatStarts_;  // sector -> candidate
  std::vector<DirSectorRecord> dirSectors_;
  std::map<std::uint64_t, std::u16string> labels_;
  std::vector<FileHint> hints_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace tarnwick
