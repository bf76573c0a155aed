#include "flows/CarvingGrid.h"

#include <algorithm>

#include "core/ByteView.h"
#include "fat/exfat/ExfatBootSector.h"
#include "fat/exfat/ExfatLayout.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "scan/FileSystemType.h"
#include "scan/SearchedPartitionInfo.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsMft.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
using Runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// A grid nothing was found for: 512-byte sectors from sector 0.
bool Plain(const ClusterGrid& grid) { return grid.firstSector == 0 && grid.sectorsPerCluster == 1; }

// Adds [first, first + count) where it lies on the device.
void AddRun(Runs& runs, std::uint64_t first, std::uint64_t count, std::uint64_t deviceSectors) {
  if (first >= deviceSectors || count == 0) return;
  runs.emplace_back(first, first + std::min(count, deviceSectors - first));
}

// An exFAT volume's root folder cluster and the bitmap and up-case table its
// first cluster names (heap: the sector of cluster 2).
Runs ExfatStructures(IStorageDev& device, std::uint64_t heap, std::uint64_t perCluster, std::uint64_t rootCluster) {
  Runs runs;
  const std::uint64_t deviceSectors = device.GetSectorCount();
  if (perCluster == 0 || rootCluster < exfat::kFirstDataCluster || heap >= deviceSectors) return runs;
  const std::uint64_t clusters = (deviceSectors - heap) / perCluster;
  const auto sectorOf = [&](std::uint64_t cluster) { return heap + (cluster - exfat::kFirstDataCluster) * perCluster; };
  if (rootCluster - exfat::kFirstDataCluster >= clusters) return runs;
  const std::uint64_t root = sectorOf(rootCluster);
  AddRun(runs, root, perCluster, deviceSectors);
  const std::uint64_t readSectors = std::min<std::uint64_t>(perCluster, 64);  // the entries of the top of the root
  std::vector<std::uint8_t> bytes(readSectors * kSectorBytes);
  if (!device.ReadSectors(bytes.data(), root, readSectors)) return runs;
  const ByteView view(bytes.data(), bytes.size());
  for (std::size_t at = 0; view.Has(at, exfat::kEntrySize); at += exfat::kEntrySize) {
    const std::uint8_t type = view.u8(at + exfat::kEntryType).value_or(0);
    if (type == exfat::kTypeEndOfDirectory) break;
    if (type != exfat::kTypeAllocationBitmap && type != exfat::kTypeUpcaseTable) continue;
    const std::uint64_t first = view.le32(at + exfat::kTableFirstCluster).value_or(0);
    const std::uint64_t length = view.le64(at + exfat::kTableDataLength).value_or(0);
    if (first < exfat::kFirstDataCluster || first - exfat::kFirstDataCluster >= clusters || length == 0) continue;
    const std::uint64_t clusterBytes = perCluster * kSectorBytes;
    const std::uint64_t count = std::min(length / clusterBytes + (length % clusterBytes != 0), clusters);
    AddRun(runs, sectorOf(first), count * perCluster, deviceSectors);
  }
  return runs;
}

// An NTFS volume's $MFT runs and its $MFTMirr cluster.
Runs NtfsStructures(IStorageDev& device, std::uint64_t first) {
  Runs runs;
  NtfsBootSector boot;
  if (!ReadNtfsBootSector(device, first, boot)) return runs;
  const std::uint64_t deviceSectors = device.GetSectorCount();
  const std::uint64_t perCluster = boot.SectorsPerCluster();
  if (perCluster == 0) return runs;
  const std::uint64_t clusters = deviceSectors > first ? (deviceSectors - first) / perCluster : 0;
  MftLocation mft;
  if (LoadMftLocation(device, first, boot, mft))
    for (const NtfsRun& r : mft.runs.Runs())
      if (r.lcn >= 0 && r.length > 0 && static_cast<std::uint64_t>(r.lcn) < clusters)
        AddRun(runs, first + static_cast<std::uint64_t>(r.lcn) * perCluster,
               std::min(static_cast<std::uint64_t>(r.length), clusters) * perCluster, deviceSectors);
  if (boot.MftMirrCluster() < clusters) AddRun(runs, first + boot.MftMirrCluster() * perCluster, perCluster, deviceSectors);
  return runs;
}

std::optional<ClusterGrid> GridOfCandidate(const CSearchedPartitionInfo& c, std::uint64_t deviceSectors) {
  const int kind = c.GetKind();
  if (kind != kCandidateFat && kind != kCandidateExfat && kind != kCandidateNtfs) return std::nullopt;
  if (c.firstSector < 0 || static_cast<std::uint64_t>(c.firstSector) >= deviceSectors || c.sectorsPerCluster <= 0)
    return std::nullopt;
  // A FAT candidate's field keeps only its low byte meaningful.
  const int perCluster = kind == kCandidateFat ? (c.sectorsPerCluster & 0xFF) : c.sectorsPerCluster;
  if (perCluster <= 0 || (perCluster & (perCluster - 1)) != 0) return std::nullopt;
  return ClusterGrid{static_cast<std::uint64_t>(c.firstSector), static_cast<std::uint64_t>(perCluster)};
}

}  // namespace

Runs StructuresOfVolume(IStorageDev& device, std::uint64_t first) {
  std::vector<std::uint8_t> sector(kSectorBytes);
  if (first >= device.GetSectorCount() || !device.ReadSectors(sector.data(), first, 1)) return {};
  const ByteView boot(sector.data(), sector.size());
  ExfatBootSector e;
  if (IsExFatBootSector(boot) && CheckExfatBootSector(boot, &e) == ExfatBootCheck::kOk)
    return ExfatStructures(device, first + std::uint64_t{e.clusterHeapOffset} * e.DeviceSectorsPerSector(),
                           e.DeviceSectorsPerCluster(), e.rootCluster);
  if (IsNtfsBootSector(boot)) return NtfsStructures(device, first);
  return {};
}

Runs StructuresOfCandidate(IStorageDev& device, const CSearchedPartitionInfo& c) {
  const auto grid = GridOfCandidate(c, device.GetSectorCount());
  if (!grid) return {};
  if (c.GetKind() == kCandidateExfat)
    return ExfatStructures(device, grid->firstSector, grid->sectorsPerCluster,
                           static_cast<const CExfatSearchedPartitionInfo&>(c).rootCluster);
  if (c.GetKind() == kCandidateNtfs) return NtfsStructures(device, grid->firstSector);
  Runs runs;
  const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(c);
  if (c.fileSystemType == kFsFat32 && fat.root >= 2 && fat.root < (1u << 28))
    AddRun(runs, grid->firstSector + (fat.root - 2) * grid->sectorsPerCluster, grid->sectorsPerCluster,
           device.GetSectorCount());
  return runs;
}

ClusterGrid CarvingGrid(IStorageDev& device, const ScoredCandidateList* candidates) {
  std::vector<std::uint64_t> volumes{0};
  PartitionEntryList partitions;
  CPartitionTableAnalyze::AnalyzePartitionTable(device, partitions);
  for (const auto& p : partitions)
    if (p) volumes.push_back(p->firstSector);
  for (std::uint64_t first : volumes)
    if (auto grid = ClusterGridAt(device, first)) {
      if (first != 0) WriteLog(2, "carving grid: the volume at sector %llu", static_cast<unsigned long long>(first));
      grid->reserved = StructuresOfVolume(device, first);
      return *grid;
    }
  const ClusterGrid atStart = FindClusterGrid(device);
  if (!Plain(atStart)) return atStart;
  if (candidates != nullptr)
    for (const ScoredCandidate& c : *candidates)
      if (c.partition)
        if (auto grid = GridOfCandidate(*c.partition, device.GetSectorCount())) {
          WriteLog(2, "carving grid: a candidate's, clusters of %llu sectors from sector %llu",
                   static_cast<unsigned long long>(grid->sectorsPerCluster),
                   static_cast<unsigned long long>(grid->firstSector));
          grid->reserved = StructuresOfCandidate(device, *c.partition);
          return *grid;
        }
  return atStart;
}

}  // namespace tarnwick
