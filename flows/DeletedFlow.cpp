#include "flows/DeletedFlow.h"

#include <array>

#include "core/ByteView.h"
#include "results/Filters.h"
#include "results/ResultTree.h"
#include "scan/FileSystemType.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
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

}  // namespace

FlowResult RunDeletedScan(IStorageDev& device, IDIRBuildCallback* callback, int fileSystemIndex) {
  FlowResult result;
  std::array<std::uint8_t, kSectorSize> boot{};
  if (device.GetSectorCount() == 0 || !device.ReadSectors(boot.data(), 0, 1)) {
    result.status = FlowStatus::kUnreadable;
    result.message = "cannot read the first sector";
    return result;
  }
  const ByteView bootView(boot.data(), boot.size());
  if (!IsNtfsBootSector(bootView)) {
    result.status = FlowStatus::kUnrecognised;
    result.message = "The file system cannot be recognized.";
    return result;
  }
  result.fileSystemType = kFsNtfs;
  TreePtr tree = BuildNtfsTree(device, 0, fileSystemIndex, callback);
  if (!tree) {
    result.status = Cancelled(callback) ? FlowStatus::kCancelled : FlowStatus::kFailed;
    if (result.status == FlowStatus::kFailed) result.message = "the NTFS volume could not be read";
    return result;
  }
  result.root = AssembleDeletedResult(std::move(tree), true, callback);
  result.status = FlowStatus::kDone;
  return result;
}

}  // namespace tarnwick
