#include "flows/FullFlow.h"

#include <chrono>
#include <thread>

#include "fat/FatFullScan.h"
#include "flows/CarvingGrid.h"
#include "fat/exfat/ExfatFullScan.h"
#include "ntfsfull/NtfsFullScan.h"
#include "platform/Log.h"
#include "raw/RawSearchController.h"
#include "results/FullScanPartitionList.h"
#include "results/ListedPhotoReassembly.h"
#include "results/PhotoTakenTimes.h"
#include "results/ResultTree.h"
#include "scan/FileSystemType.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

FullScanControllers::FullScanControllers() = default;
FullScanControllers::~FullScanControllers() = default;
FullScanControllers::FullScanControllers(FullScanControllers&&) noexcept = default;
FullScanControllers& FullScanControllers::operator=(FullScanControllers&&) noexcept = default;

std::vector<IFileSystemSearchController*> FullScanControllers::InOrder() const {
  std::vector<IFileSystemSearchController*> list;
  if (fat) list.push_back(fat.get());
  if (exfat) list.push_back(exfat.get());
  if (ntfs) list.push_back(ntfs.get());
  if (raw) list.push_back(raw.get());
  return list;
}

FullScanControllers MakeFullScanControllers(const ScanOptions& options, const std::string& rawResultDir) {
  FullScanControllers c;
  if (options.rawFilesOnly == 0) {
    c.fat = std::make_unique<CFATSearchController>();
    c.exfat = std::make_unique<CExfatSearchController>();
    c.ntfs = std::make_unique<CNTFSSearchController>();
  }
  if (options.recoverRawFiles != 0) {
    c.raw = std::make_unique<CRAWSearchController>();
    if (!rawResultDir.empty()) c.raw->SetResultLogFolder(rawResultDir);
  }
  return c;
}

// ---- the session ----

FullScanSession::FullScanSession(IStorageDev& device) : device_(device), iterator_(&rawFiles_) {}

FullScanSession::~FullScanSession() = default;

FlowStatus FullScanSession::Run(const FullScanOptions& options, IMediaScanObserver* observer, std::string* message) {
  auto fail = [&](FlowStatus status, const char* text) {
    if (message != nullptr) *message = text;
    return status;
  };
  if (device_.GetSectorCount() == 0) return fail(FlowStatus::kUnreadable, "the device has no sectors");
  if (!search_.GetControllers().empty()) return fail(FlowStatus::kFailed, "the scan has run already");
  ScanOptions scanOptions = GetScanOptions();
  if (!options.fileSystems) scanOptions.rawFilesOnly = 1;
  controllers_ = MakeFullScanControllers(scanOptions, options.rawResultDir);
  for (IFileSystemSearchController* c : controllers_.InOrder()) search_.AddController(c);
  search_.SetRawFileIterator(&iterator_);
  search_.SetDevice(&device_);
  if (!search_.StartScan(nullptr)) return fail(FlowStatus::kFailed, "the scan could not be started");
  bool cancelled = false;
  while (!search_.IsDone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (observer == nullptr) continue;
    observer->OnProgress(search_.GetProgress());
    if (!cancelled && observer->IsCancelled()) {
      search_.Cancel();
      cancelled = true;
    }
  }
  search_.WaitScan();
  const FullScanProgress done = search_.GetProgress();
  WriteLog(2, "full scan: %llu sectors, %llu served by the read-ahead ring, %llu read a second time",
           static_cast<unsigned long long>(done.sectorCount), static_cast<unsigned long long>(done.ringSectors),
           static_cast<unsigned long long>(done.rereadSectors));
  counters_ = done.counters;
  if (observer != nullptr) {
    observer->OnProgress(done);
    cancelled = cancelled || observer->IsCancelled();
  }
  if (cancelled) return fail(FlowStatus::kCancelled, "cancelled");

  PartitionCandidateList found;
  search_.CollectFoundPartitions(found);
  candidates_ = ScoreCandidates(std::move(found));
  SelectCandidates(candidates_, device_.GetSectorCount());
  WriteLog(2, "full scan: %zu partition candidates", candidates_.size());
  return FlowStatus::kDone;
}

TreePtr FullScanSession::BuildCandidate(std::size_t index, int n, IDIRBuildCallback* callback) {
  if (index >= candidates_.size() || !candidates_[index].partition) return nullptr;
  CSearchedPartitionInfo* candidate = candidates_[index].partition.get();
  TreePtr tree = search_.BuildFileTree(candidate, &device_, n, callback);
  // Photos the camera wrote into the gaps of deleted ones, whose chains a
  // quick format took, get their pieces back under their names.
  if (tree && candidate->GetKind() != kCandidateNtfs)
    ReassembleListedPhotos(tree.get(), device_, rawFiles_, StructuresOfCandidate(device_, *candidate));
  if (tree && tree->GetFileSystemType() == kFsFat32 && candidate->GetKind() == kCandidateFat)
    AddFat32Alternatives(tree.get(), *static_cast<CFATSearchedPartitionInfo*>(candidate), rawFiles_);
  // Photos found again under their names show when they were taken, as
  // their carved twins do.
  if (tree) TakeCaptureTimesFromRawFiles(tree.get(), rawFiles_);
  // The others are read from their own first bytes.
  if (tree) ReadTakenTimesOfPhotos(tree.get(), device_, callback);
  return tree;
}

namespace {

bool Cancelled(IDIRBuildCallback* callback) { return callback != nullptr && callback->PollCancel() == kBuildCancelled; }

}  // namespace

FlowResult FullScanSession::BuildCandidates(const std::vector<std::size_t>& indexes, IDIRBuildCallback* callback) {
  FlowResult result;
  FileSystemTreePtr root = MakeResultRoot(callback);
  int n = 0;
  for (std::size_t index : indexes) {
    TreePtr tree = BuildCandidate(index, n++, callback);
    if (Cancelled(callback)) {
      result.status = FlowStatus::kCancelled;
      result.message = "cancelled";
      return result;
    }
    if (tree) AppendChild(root.get(), tree.release());
  }
  RemoveEmptyFiles(root.get());
  root->RecountSelectionStats();
  result.root = std::move(root);
  result.status = FlowStatus::kDone;
  return result;
}

FlowResult FullScanSession::BuildRawFilesOnly(IDIRBuildCallback* callback) {
  FlowResult result;
  result.fileSystemType = kFsRaw;
  FileSystemTreePtr root = MakeResultRoot(callback);
  // Photos written in pieces, on the grid the scan's candidates give when
  // no boot sector does.
  ReassembleFragmentedJpegs(device_, rawFiles_, CarvingGrid(device_, &candidates_));
  AttachRawFiles(&iterator_, &device_, root.get(), callback);
  if (Cancelled(callback)) {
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

std::vector<std::size_t> SuggestedCandidates(const ScoredCandidateList& candidates) {
  std::vector<std::size_t> checked;
  for (const FullScanPartitionRow& row : ListFullScanPartitions(candidates, true, true))
    if (row.checked) checked.push_back(row.candidate);
  return checked;
}

FlowResult RunFullScan(IStorageDev& device, const FullScanOptions& options, IMediaScanObserver* observer,
                       IDIRBuildCallback* callback) {
  FullScanSession session(device);
  FlowResult result;
  result.status = session.Run(options, observer, &result.message);
  if (result.status != FlowStatus::kDone) return result;
  const std::vector<std::size_t> suggested = SuggestedCandidates(session.Candidates());
  // Without a suggested partition the carved files are what there is.
  if (suggested.empty()) return session.BuildRawFilesOnly(callback);
  return session.BuildCandidates(suggested, callback);
}

// ---- the device's own file systems ----

namespace {

bool Near(std::int64_t candidateSectors, std::uint64_t sectors) {
  if (candidateSectors < 0) return false;
  const auto c = static_cast<std::uint64_t>(candidateSectors);
  return (c > sectors ? c - sectors : sectors - c) <= kVolumeSizeSlack;
}

}  // namespace

std::vector<std::size_t> PickDeviceCandidates(const ScoredCandidateList& candidates, int deviceKind,
                                              std::uint64_t deviceSectors, int deviceType,
                                              const std::vector<KnownVolume>& volumes) {
  std::vector<std::size_t> picked;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const CSearchedPartitionInfo* c = candidates[i].partition.get();
    if (c == nullptr) continue;
    if (deviceKind != kDevKindDisk) {
      if (c->fileSystemType == deviceType && Near(c->sectorCount, deviceSectors) && c->originalFirstSector == 0) {
        picked.push_back(i);
        break;
      }
      continue;
    }
    for (const KnownVolume& v : volumes) {
      if (v.fileSystemType == c->fileSystemType && Near(c->sectorCount, v.sectorCount) && c->originalFirstSector >= 0 &&
          static_cast<std::uint64_t>(c->originalFirstSector) == v.firstSector) {
        picked.push_back(i);
        break;
      }
    }
  }
  return picked;
}

}  // namespace tarnwick
