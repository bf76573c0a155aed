#include "flows/CarvingGrid.h"

#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "scan/FileSystemType.h"
#include "scan/SearchedPartitionInfo.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// A grid nothing was found for: 512-byte sectors from sector 0.
bool Plain(const ClusterGrid& grid) { return grid.firstSector == 0 && grid.sectorsPerCluster == 1; }

std::optional<ClusterGrid> GridOfCandidate(const CSearchedPartitionInfo& c, std::uint64_t deviceSectors) {
  const int kind = c.GetKind();
  if (kind != kCandidateFat && kind != kCandidateExfat && kind != kCandidateNtfs) return std::nullopt;
  if (c.firstSector < 0 || static_cast<std::uint64_t>(c.firstSector) >= deviceSectors || c.sectorsPerCluster <= 0)
    return std::nullopt;
  // A FAT candidate's field keeps only its low byte meaningful.
  const int perCluster = kind == kCandidateFat ? (c.sectorsPerCluster & 0xFF) : c.sectorsPerCluster;
  if (perCluster <= 0 || (perCluster & (perCluster - 1)) != 0) return std::nullopt;
  ClusterGrid grid{static_cast<std::uint64_t>(c.firstSector), static_cast<std::uint64_t>(perCluster)};
  if (kind == kCandidateFat && c.fileSystemType == kFsFat32) {
    const auto& fat = static_cast<const CFATSearchedPartitionInfo&>(c);
    if (fat.root >= 2 && fat.root < (1u << 28)) grid.rootSector = grid.firstSector + (fat.root - 2) * grid.sectorsPerCluster;
  }
  return grid;
}

}  // namespace

ClusterGrid CarvingGrid(IStorageDev& device, const ScoredCandidateList* candidates) {
  const ClusterGrid atStart = FindClusterGrid(device);
  if (!Plain(atStart)) return atStart;
  PartitionEntryList partitions;
  CPartitionTableAnalyze::AnalyzePartitionTable(device, partitions);
  for (const auto& p : partitions)
    if (p)
      if (auto grid = ClusterGridAt(device, p->firstSector)) {
        WriteLog(2, "carving grid: the volume at sector %llu", static_cast<unsigned long long>(p->firstSector));
        return *grid;
      }
  if (candidates != nullptr)
    for (const ScoredCandidate& c : *candidates)
      if (c.partition)
        if (auto grid = GridOfCandidate(*c.partition, device.GetSectorCount())) {
          WriteLog(2, "carving grid: a candidate's, clusters of %llu sectors from sector %llu",
                   static_cast<unsigned long long>(grid->sectorsPerCluster),
                   static_cast<unsigned long long>(grid->firstSector));
          return *grid;
        }
  return atStart;
}

}  // namespace tarnwick
