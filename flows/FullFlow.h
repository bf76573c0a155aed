// Full recovery: the whole device is read once by the combined scan with
// the file-system controllers (which turn every trace of FAT and NTFS
// structures into candidate partitions) and the RAW controller (files
// found by their signatures). The candidates are scored and a set of
// non-overlapping ones is suggested; the suggested ones (at most 8) are
// rebuilt into one result under "Root". When no candidate was found, the
// carved files alone are the result.
//
// FullScanSession keeps what a scan leaves (controllers, carved files,
// scored candidates) so that a caller can show the candidates first and
// build the ones the user picks afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flows/DeletedFlow.h"
#include "flows/MediaFlow.h"
#include "recovery/IntelligentSearch.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

class CFATSearchController;
class CExfatSearchController;
class CRAWSearchController;
struct ScanOptions;

// The controllers of one combined scan, owned. Which of them exist follows
// the scan options: FAT, exFAT and NTFS unless rawFilesOnly is on, RAW when
// recoverRawFiles is on.
struct FullScanControllers {
  FullScanControllers();
  ~FullScanControllers();
  FullScanControllers(FullScanControllers&&) noexcept;
  FullScanControllers& operator=(FullScanControllers&&) noexcept;

  std::unique_ptr<CFATSearchController> fat;
  std::unique_ptr<CExfatSearchController> exfat;
  std::unique_ptr<IFileSystemSearchController> ntfs;
  std::unique_ptr<CRAWSearchController> raw;

  // In the order the scan hands them each block: FAT, exFAT, NTFS, RAW.
  std::vector<IFileSystemSearchController*> InOrder() const;
};

// rawResultDir: folder for the RAW controller's "raw_result.txt"; empty
// writes none.
FullScanControllers MakeFullScanControllers(const ScanOptions& options, const std::string& rawResultDir = {});

struct FullScanOptions {
  std::string rawResultDir;
  // Off: the RAW controller alone (the media scan).
  bool fileSystems = true;
};

// One full scan of one device and what it found. The device must outlive
// the session.
class FullScanSession {
 public:
  explicit FullScanSession(IStorageDev& device);
  ~FullScanSession();
  FullScanSession(const FullScanSession&) = delete;
  FullScanSession& operator=(const FullScanSession&) = delete;

  // Runs the combined scan (once per session) with the controllers the scan
  // options choose, then collects, scores and selects the candidates.
  // kDone, kCancelled (observer asked; nothing is kept), kUnreadable (no
  // sectors) or kFailed (the scan could not start, or was run before), with
  // message set when not kDone. observer may be null.
  FlowStatus Run(const FullScanOptions& options, IMediaScanObserver* observer, std::string* message = nullptr);

  IStorageDev& Device() const { return device_; }
  // Scored and sorted, highest first, with the selected (suggested) flags.
  ScoredCandidateList& Candidates() { return candidates_; }
  const ScoredCandidateList& Candidates() const { return candidates_; }
  const RawFileSet& RawFiles() const { return rawFiles_; }
  RawFileIterator* RawIterator() { return &iterator_; }
  // The counters of the scan.
  const ScanCounters& Counters() const { return counters_; }

  // Builds the tree of candidate index (into Candidates()) through the
  // controller that can; n numbers the build from 0 ("n+1 FAT32"). A FAT32
  // tree gets its FAT32 alternatives. Null when no controller builds it or
  // the build was cancelled.
  TreePtr BuildCandidate(std::size_t index, int n, IDIRBuildCallback* callback);

  // The candidates at indexes, in that order, built into one result under
  // "Root" (as the full-scan partition page's Next does), empty files
  // taken out. kCancelled when a build was cancelled (nothing is kept).
  FlowResult BuildCandidates(const std::vector<std::size_t>& indexes, IDIRBuildCallback* callback);
  // The carved files alone under "Root".
  FlowResult BuildRawFilesOnly(IDIRBuildCallback* callback);

 private:
  IStorageDev& device_;
  FullScanControllers controllers_;
  CIntelligentSearchController search_;
  RawFileSet rawFiles_;
  CRawFileSetIterator iterator_;
  ScoredCandidateList candidates_;
  ScanCounters counters_;
};

// The candidates the full-scan partition list checks by itself: the
// suggested ones in list order, at most kMaxCheckedPartitions.
std::vector<std::size_t> SuggestedCandidates(const ScoredCandidateList& candidates);

// Full recovery of device: the scan, then the suggested candidates built
// into one result, or the carved files alone when no candidate was found
// or none is suggested. observer and callback may be null.
FlowResult RunFullScan(IStorageDev& device, const FullScanOptions& options, IMediaScanObserver* observer,
                       IDIRBuildCallback* callback);

// Sector counts of a candidate and a volume that agree within this many.
inline constexpr std::uint64_t kVolumeSizeSlack = 128;

// The candidates that stand for the scanned device's own file systems, in
// list order. A device that is not a whole disk (its kind is not 0): the
// first candidate of the file-system type deviceType that starts at sector
// 0 and whose sector count is within 128 of the device's. A whole disk:
// every candidate for which one of volumes has the same type, the same
// first sector and a sector count within 128.
std::vector<std::size_t> PickDeviceCandidates(const ScoredCandidateList& candidates, int deviceKind,
                                              std::uint64_t deviceSectors, int deviceType,
                                              const std::vector<KnownVolume>& volumes);

}  // namespace tarnwick
