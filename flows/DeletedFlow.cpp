#include "flows/DeletedFlow.h"

#include <array>

#include "fat/FatTreeBuilder.h"
#include "fat/exfat/ExfatTreeBuilder.h"
#include "partition/PartitionTable.h"
#include "results/Filters.h"
#include "results/PhotoTakenTimes.h"
#include "results/ResultTree.h"
#include "scan/FileSystemType.h"
#include "scan/ScanOptions.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/BackupBootRegion.h"
#include "storage/ReadFaultCounter.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

// Status mask of the state filter: every entry whose status is not 0.
constexpr std::int32_t kChangedEntries = 7;

bool Cancelled(IDIRBuildCallback* callback) {
  return callback != nullptr && callback->PollCancel() == kBuildCancelled;
}

// Filters a scanned tree to what deleted recovery shows and puts it under
// a result root.
FileSystemTreePtr AssembleDeletedResult(TreePtr scanned, bool filter, IDIRBuildCallback* callback) {
  TreePtr tree = std::move(scanned);
  if (filter) tree.reset(FilterTree(std::move(tree), CFileStateFilter(kChangedEntries)).release());
  RemoveEmptyFiles(tree.get());
  return WrapUnderRoot(std::move(tree), callback);
}

// contents: the device the files' contents are read from (not counted).
FlowResult ScanVolume(IStorageDev& scanned, IStorageDev& contents, IDIRBuildCallback* callback, int fileSystemIndex) {
  FlowResult result;
  // The probe that names a partition's file system picks the scanner. NTFS
  // and FAT trees hold every entry and are filtered to the changed ones;
  // the exFAT build lists only deleted files by itself.
  FileSystemProbe probe;
  const bool found = scanned.GetSectorCount() != 0 && CPartitionTableAnalyze::DetectFileSystem(scanned, 0, probe);
  // A first sector that cannot be read is a device that cannot be read,
  // unless the volume's backup boot sector stands in for it.
  std::array<std::uint8_t, kSectorSize> boot{};
  if (!(found && probe.fromBackup) && (scanned.GetSectorCount() == 0 || !scanned.ReadSectors(boot.data(), 0, 1))) {
    result.status = FlowStatus::kUnreadable;
    result.message = "cannot read the first sector";
    return result;
  }
  if (!found) probe.type = kFsUnknown;
  // The builders read the boot sector at sector 0: with a damaged one they
  // read its backup there.
  CBackupBootRegionDev restored(scanned, 0, probe.fromBackup ? probe.backupRegionSectors : 0, probe.backupSector);
  IStorageDev& device = restored;
  result.usedBackupBootSector = probe.fromBackup;
  result.backupBootSector = probe.backupSector;
  TreePtr tree;
  bool filter = true;
  bool noFiles = false;
  switch (probe.type) {
    case kFsNtfs:
      tree = BuildNtfsTree(device, 0, fileSystemIndex, callback, &noFiles);
      break;
    case kFsFat12:
    case kFsFat16:
    case kFsFat32: {
      FatTreeOptions options;
      options.fileSystemNumber = fileSystemIndex;
      options.contentDevice = &contents;
      FatBuildReport report;
      tree = BuildFatTree(device, MakeFatPartitionInfo(0, probe.type, GetScanOptions()), options, callback, &report);
      result.withoutFatTables = report.withoutFatTables;
      break;
    }
    case kFsExFat:
      filter = false;
      tree = BuildExFatTree(device, 0, fileSystemIndex, callback, false, &contents);
      break;
    default:
      result.status = FlowStatus::kUnrecognised;
      result.message = "The file system cannot be recognized.";
      return result;
  }
  result.fileSystemType = probe.type;
  if (!tree && noFiles && !Cancelled(callback)) {
    // A volume that was read but holds no file at all: nothing to list.
    result.root = MakeResultRoot(callback);
    result.root->SetFileSystemType(probe.type);
    result.status = FlowStatus::kDone;
    return result;
  }
  if (!tree) {
    result.status = Cancelled(callback) ? FlowStatus::kCancelled : FlowStatus::kFailed;
    if (result.status == FlowStatus::kFailed) result.message = "the file system could not be read";
    return result;
  }
  result.root = AssembleDeletedResult(std::move(tree), filter, callback);
  result.status = FlowStatus::kDone;
  return result;
}

}  // namespace

FlowResult RunDeletedScan(IStorageDev& device, IDIRBuildCallback* callback, int fileSystemIndex) {
  // Everything this scan reads is file-system metadata: what fails to read
  // is counted, so that a listing made around it is known to be incomplete.
  CReadFaultCounterDev counted(device);
  FlowResult result = ScanVolume(counted, device, callback, fileSystemIndex);
  result.unreadableMetadataSectors = counted.UnreadableSectors();
  // The photos' capture times are read from their data, past the counter:
  // a photo that cannot be read has no time, and says nothing of the file
  // system.
  if (result.status == FlowStatus::kDone) {
    ReadTakenTimesOfPhotos(result.root.get(), device, callback);
    if (Cancelled(callback)) {
      result.root.reset();
      result.status = FlowStatus::kCancelled;
    }
  }
  return result;
}

}  // namespace tarnwick
