#include "flows/PartitionFlow.h"

#include "fat/FatTreeBuilder.h"
#include "fat/exfat/ExfatTreeBuilder.h"
#include "partition/PartitionTable.h"
#include "results/PhotoTakenTimes.h"
#include "results/ResultTree.h"
#include "scan/FileSystemType.h"
#include "scan/ScanOptions.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/BackupBootRegion.h"
#include "storage/StorageDev.h"

namespace tarnwick {

LostPartitionList RunLostPartitionSearch(IStorageDev& disk, IPartitionSearchCallback& callback, bool* cancelled) {
  // A disk (or image) is searched on its own geometry's cylinders too; an
  // image has the 255 x 63 stand-in.
  DiskGeometry geometry;
  if (auto* d = dynamic_cast<CDiskDev*>(&disk); d == nullptr || !d->GetGeometry(geometry)) geometry = DiskGeometry{};
  LostPartitionSearcher searcher;
  LostPartitionList lost;
  SearchLostPartitions(disk, geometry, searcher, callback, lost);
  if (cancelled != nullptr) *cancelled = callback.IsCancelled();
  return lost;
}

FlowResult BuildLostPartition(IStorageDev& source, const LostPartitionRecord& partition, IDIRBuildCallback* callback,
                              int fileSystemIndex) {
  FlowResult result;
  result.fileSystemType = partition.type;
  // A find made by the backup copy of its boot sector is read through that
  // copy, which then stands at the partition's first sector.
  FileSystemProbe probe;
  if (partition.fromBackup &&
      CPartitionTableAnalyze::DetectFileSystem(source, partition.firstSector, partition.sectorCount, probe) &&
      probe.fromBackup) {
    result.usedBackupBootSector = true;
    result.backupBootSector = partition.firstSector + probe.backupSector;
  }
  CBackupBootRegionDev disk(source, partition.firstSector, result.usedBackupBootSector ? probe.backupRegionSectors : 0,
                            result.backupBootSector);
  TreePtr tree;
  bool noFiles = false;
  switch (partition.type) {
    case kFsFat12:
    case kFsFat16:
    case kFsFat32: {
      FatTreeOptions options;
      options.fileSystemNumber = fileSystemIndex;
      FatBuildReport report;
      tree = BuildFatTree(disk, MakeFatPartitionInfo(partition.firstSector, partition.type, GetScanOptions()), options,
                          callback, &report);
      result.withoutFatTables = report.withoutFatTables;
      break;
    }
    case kFsNtfs:
      tree = BuildNtfsTree(disk, partition.firstSector, fileSystemIndex, callback, &noFiles);
      break;
    case kFsExFat:
      tree = BuildExFatTree(disk, partition.firstSector, fileSystemIndex, callback, true);
      break;
    default:
      result.status = FlowStatus::kUnrecognised;
      result.message = "The file system cannot be recognized.";
      return result;
  }
  const bool cancelled = callback != nullptr && callback->PollCancel() == kBuildCancelled;
  if (!tree) {
    if (cancelled) {
      result.status = FlowStatus::kCancelled;
      result.message = "cancelled";
    } else if (noFiles) {
      // A volume that was read but holds no file at all.
      result.root = MakeResultRoot(callback);
      result.root->SetFileSystemType(partition.type);
      result.status = FlowStatus::kDone;
    } else {
      result.status = FlowStatus::kFailed;
      result.message = "the file system could not be read";
    }
    return result;
  }
  RemoveEmptyFiles(tree.get());
  ReadTakenTimesOfPhotos(tree.get(), source, callback);
  result.root = WrapUnderRoot(std::move(tree), callback);
  result.status = FlowStatus::kDone;
  return result;
}

}  // namespace tarnwick
