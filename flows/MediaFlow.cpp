#include "flows/MediaFlow.h"

#include <chrono>
#include <thread>

#include "flows/CarvingGrid.h"
#include "flows/FullFlow.h"
#include "platform/Log.h"
#include "raw/FileTypeRegistry.h"
#include "raw/JpegReassembly.h"
#include "raw/RawSearchController.h"
#include "raw/RawTree.h"
#include "recovery/IntelligentSearch.h"
#include "results/ResultTree.h"
#include "scan/FileSystemType.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

std::vector<int> PhotoEditionTypes() {
  std::vector<int> types;
  for (int list : {kListGraphics, kListMultimedia})
    for (const FileTypeEntry& e : FileTypeRegistry())
      if (e.list == list) types.push_back(e.type);
  return types;
}

namespace {

// The media scan with the file-system controllers: the device's own file
// systems, where the scan finds them again, show their photos under their
// names and folders; otherwise the carved files alone.
FlowResult RunMediaScanWithFileSystems(IStorageDev& device, const MediaScanOptions& options,
                                       IMediaScanObserver* observer, IDIRBuildCallback* callback) {
  FlowResult result;
  result.fileSystemType = kFsRaw;
  FullScanSession session(device);
  FullScanOptions scan;
  scan.rawResultDir = options.rawResultDir;
  result.status = session.Run(scan, observer, &result.message);
  if (result.status != FlowStatus::kDone) return result;

  FileSystemTreePtr root = MakeResultRoot(callback);
  const std::vector<std::size_t> picked = PickDeviceCandidates(
      session.Candidates(), device.GetDeviceKind(), device.GetSectorCount(), options.deviceFileSystem, options.volumes);
  int n = 0;
  for (std::size_t index : picked) {
    TreePtr tree = session.BuildCandidate(index, n++, callback);
    if (callback != nullptr && callback->PollCancel() == kBuildCancelled) {
      result.status = FlowStatus::kCancelled;
      result.message = "cancelled";
      return result;
    }
    if (tree && KeepPhotosOfFileSystem(tree.get(), *session.Candidates()[index].partition, session.RawIterator(),
                                       &device, callback))
      AppendChild(root.get(), tree.release());
  }
  if (picked.empty()) {
    if (RawFileSet* set = RawFileSetOf(session.RawIterator()))
      ReassembleFragmentedJpegs(device, *set, CarvingGrid(device, &session.Candidates()));
  }
  if (picked.empty()) AttachRawFiles(session.RawIterator(), &device, root.get(), callback);
  if (callback != nullptr && callback->PollCancel() == kBuildCancelled) {
    result.status = FlowStatus::kCancelled;
    result.message = "cancelled";
    return result;
  }
  RemoveEmptyFiles(root.get());
  root->RecountSelectionStats();
  result.root = std::move(root);
  result.status = FlowStatus::kDone;
  return result;
}

}  // namespace

FlowResult RunMediaScan(IStorageDev& device, const MediaScanOptions& options, IMediaScanObserver* observer,
                        IDIRBuildCallback* callback) {
  if (options.withFileSystems) return RunMediaScanWithFileSystems(device, options, observer, callback);
  FlowResult result;
  result.fileSystemType = kFsRaw;
  if (device.GetSectorCount() == 0) {
    result.status = FlowStatus::kUnreadable;
    result.message = "the device has no sectors";
    return result;
  }
  const ScanOptions& scanOptions = GetScanOptions();

  // The file-system controllers of the full scan join the list here once
  // they exist; until then the RAW controller runs alone.
  CIntelligentSearchController search;
  CRAWSearchController raw;
  if (!options.rawResultDir.empty()) raw.SetResultLogFolder(options.rawResultDir);
  if (scanOptions.recoverRawFiles) search.AddController(&raw);
  RawFileSet found;
  CRawFileSetIterator files(&found);
  search.SetRawFileIterator(&files);
  search.SetDevice(&device);
  if (options.resume != nullptr && !search.SetResumeState(*options.resume)) {
    result.status = FlowStatus::kFailed;
    result.message = search.CanCheckpoint() ? "the checkpoint does not fit this scan (other controllers or position)"
                                            : "this scan cannot be resumed: one of its controllers keeps no checkpoint";
    return result;
  }
  if (options.checkpoint != nullptr) search.SetCheckpointSink(options.checkpoint, options.checkpointInterval);
  if (!search.StartScan(nullptr)) {
    result.status = FlowStatus::kFailed;
    result.message = "the scan could not be started";
    return result;
  }
  bool cancelled = false;
  while (!search.IsDone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (observer == nullptr) continue;
    observer->OnProgress(search.GetProgress());
    if (!cancelled && observer->IsCancelled()) {
      search.Cancel();
      cancelled = true;
    }
  }
  search.WaitScan();
  {
    const FullScanProgress done = search.GetProgress();
    WriteLog(2, "media scan: %llu sectors, %llu served by the read-ahead ring, %llu read a second time",
             static_cast<unsigned long long>(done.sectorCount), static_cast<unsigned long long>(done.ringSectors),
             static_cast<unsigned long long>(done.rereadSectors));
  }
  if (observer != nullptr) {
    observer->OnProgress(search.GetProgress());
    cancelled = cancelled || observer->IsCancelled();
  }
  if (search.ResumeFailed()) {
    result.status = FlowStatus::kFailed;
    result.message = "the checkpoint's saved scan state does not fit this scan";
    return result;
  }
  if (cancelled) {
    result.status = FlowStatus::kCancelled;
    return result;
  }

  // Photographs written in pieces are put back together before the tree is
  // built from the records.
  ReassembleFragmentedJpegs(device, found, CarvingGrid(device, nullptr));

  // No partition stands for the device yet: the carved files alone.
  FileSystemTreePtr root = MakeResultRoot(callback);
  if (FileSystemTreePtr rawTree = BuildRawFileTree(&device, &files, nullptr, callback, false))
    root->AddChild(rawTree.release());
  if (callback != nullptr && callback->PollCancel() == kBuildCancelled) {
    result.status = FlowStatus::kCancelled;
    return result;
  }
  root->RecountSelectionStats();
  RemoveEmptyFiles(root.get());
  result.root = std::move(root);
  result.status = FlowStatus::kDone;
  return result;
}

}  // namespace tarnwick
