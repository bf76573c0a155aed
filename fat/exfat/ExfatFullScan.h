// CExfatSearchController: the exFAT member of the combined full scan. It
// looks at every sector of the device once and keeps what exFAT leaves
// behind even after a quick format or a damaged boot region: boot regions
// (main and backup, each with its checksum sector), the first sectors of
// FATs, the volume entries that open a root folder, and every file entry
// set, live or deleted, wherever in a sector it begins (sets whose checksum
// fails are passed over). The sets themselves are kept, so that building a
// tree later reads nothing but the FAT.
//
// Candidates come from boot regions, and from the clusters folders name:
// exFAT has no "." entries, but a folder's entry names the first cluster
// of the folder below it, whose first sector begins with an entry set, and
// a file's entry names the cluster where a carved file of its type begins.
// Cluster sizes whose heap start puts many of these on their sectors make
// candidates (also where no boot sector survives); both kinds are weighed
// by the same tallies.
//
// BuildFileTree makes a candidate's tree: the root folder when one is
// known, every folder below it through the clusters the entries name,
// folders no surviving entry names as "DIR<n>" under "LOST DIR", and the
// carved files no listed file covers under "Raw Files". Files with the
// no-FAT-chain flag are exact; others follow the FAT where it holds their
// whole chain, else their data is taken as the clusters after the first
// (status 0x40, and a line in the log).
//
// Memory is bounded whatever the device holds: at most kMaxEntrySets sets
// (about 40 bytes each plus their names, kMaxNameUnits UTF-16 units in
// all: ~104 MiB at the limits), and the k... limits below for the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ByteView.h"
#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatEntrySet.h"
#include "scan/SearchController.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

class CExfatSearchController : public IFileSystemSearchController {
 public:
  static constexpr std::size_t kMaxEntrySets = std::size_t{1} << 20;
  static constexpr std::size_t kMaxNameUnits = std::size_t{1} << 25;
  static constexpr std::size_t kMaxBootRegions = 4096;
  static constexpr std::size_t kMaxRootEntries = 4096;
  static constexpr std::size_t kMaxFatStarts = 65536;
  static constexpr std::size_t kMaxCandidates = 64;
  // Sectors read at once within a chunk.
  static constexpr std::uint64_t kReadSectors = 256;

  // One entry set the scan kept.
  struct SetRecord {
    std::uint64_t sector = 0;  // absolute sector of the file entry
    std::uint64_t dataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint32_t nameOffset = 0;  // into the name pool
    std::uint32_t createTimestamp = 0;
    std::uint32_t modifyTimestamp = 0;
    std::uint32_t accessTimestamp = 0;
    std::uint16_t attributes = 0;
    std::uint8_t nameLength = 0;
    std::uint8_t slot = 0;  // 32-byte entry of the sector, 0 to 15
    bool deleted = false;
    bool noFatChain = false;
    bool endFollows = false;  // the entry after the set is the end of its folder (type 0)
    bool IsDirectory() const;
  };
  struct BootRecord {
    std::uint64_t sector = 0;
    ExfatBootSector boot;
  };
  struct RootRecord {
    std::uint64_t sector = 0;
    ExfatRootEntries entries;
  };

  CExfatSearchController();
  ~CExfatSearchController() override;

  void SetDevice(IStorageDev* device) override { device_ = device; }
  void SetChunkSectors(int sectors) override { chunkSectors_ = sectors; }
  void BeginSearch() override;
  // Adds to "exFAT boot records" (kCounterExfatBootRecords), "exFAT entry
  // sets" (kCounterExfatEntrySets) and "Total Files Found" (the sets of
  // files). Always true.
  bool SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) override;
  // Makes, weighs and hands over the candidates; the sets stay for
  // BuildFileTree.
  void GetFoundPartitions(PartitionCandidateList& out) override;
  void SetRawFileIterator(RawFileIterator* iterator) override { rawFiles_ = iterator; }
  int GetControllerKind() const override { return kControllerExfat; }
  // Blocking; the work runs on a thread of its own. partition must be a
  // CExfatSearchedPartitionInfo. Null on cancel.
  TreePtr BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n, int reserved1, int reserved2,
                        IDIRBuildCallback* callback) override;
  bool CanBuildTree(int fileSystemType) const override { return fileSystemType == kFsExFat; }

  // What the scan kept, in ascending sector order.
  const std::vector<SetRecord>& Sets() const { return sets_; }
  std::u16string_view NameOf(const SetRecord& set) const;
  const std::vector<BootRecord>& BootRegions() const { return boots_; }
  const std::vector<RootRecord>& RootEntries() const { return roots_; }

 private:
  void ScanSlots(ByteView bytes, std::uint64_t first, std::uint64_t sectors, ScanCounters& counters);
  void TestSector(ByteView sector, std::uint64_t s, ScanCounters& counters);
  void KeepSet(const ExfatEntrySet& set, std::uint64_t sector, unsigned slot, bool endFollows, ScanCounters& counters);
  std::uint64_t DeviceSectors() const;

  IStorageDev* device_ = nullptr;
  std::uint64_t deviceSectors_ = 0;
  int chunkSectors_ = kFullScanChunkSectors;
  RawFileIterator* rawFiles_ = nullptr;
  std::vector<SetRecord> sets_;
  std::u16string names_;
  std::vector<BootRecord> boots_;
  std::vector<RootRecord> roots_;
  std::vector<std::uint64_t> fatStarts_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> region_;
};

}  // namespace tarnwick
