// The combined full scan: one read of a whole device, block by block, handed
// to several scan controllers, and afterwards the choice of a set of
// non-overlapping partition candidates among those the controllers found.
//
// A scan: construct a CIntelligentSearchController, SetDevice, AddController
// for each controller in the order wanted (SetRawFileIterator to give them
// the carved files), then RunScan. RunScan starts the scan thread and waits
// for it; StartScan / WaitScan do the same in two halves for a caller that
// keeps working meanwhile. The scan thread puts a StorageDevCache in front of
// the device, hands the cache to every controller (SetDevice, then
// SetChunkSectors 6144, then BeginSearch, each on every controller), feeds
// every 6144-sector block to every controller in order (SearchChunk; the
// last block may be shorter), checks for cancel before each block, and ends
// with EndSearch on every controller, cancelled or not. The cache is
// destroyed when the scan thread ends, so the controllers must not read
// through the device they were given after EndSearch.
//
// Progress reaches the caller two ways: through IIntelligentSearchCallback,
// called on the scan thread, and through GetProgress, which any thread may
// call at any time (a snapshot taken after each block).
//
// Checkpoints: with a sink set (SetCheckpointSink), the scan thread hands
// the sink, at block boundaries, where the scan stands (the first sector not
// yet searched), its counters and every controller's saved state: every
// interval, when the scan is cancelled, and once at its end. A scan given a
// ScanResumeState (SetResumeState) restores the controllers' states after
// BeginSearch and goes on from the saved sector. Both need every controller
// to CanCheckpoint (CanCheckpoint of the scan); a scan with a controller that
// cannot (the FAT and NTFS full-scan controllers) is never resumed.
//
// After the scan, CollectFoundPartitions gathers the candidates of every
// controller, ScoreCandidates scores and sorts them, SelectCandidates marks
// the non-overlapping set.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "scan/ScanCounters.h"
#include "scan/SearchController.h"

namespace tarnwick {

class IStorageDev;
class IDIRBuildCallback;
class StorageDevCache;

// How the scan reports to its display. Called on the scan thread.
class IIntelligentSearchCallback {
 public:
  IIntelligentSearchCallback() = default;
  IIntelligentSearchCallback(const IIntelligentSearchCallback&) = delete;
  IIntelligentSearchCallback& operator=(const IIntelligentSearchCallback&) = delete;
  virtual ~IIntelligentSearchCallback() = default;

  // After each block, with that block's index.
  virtual void SetPosition(std::uint64_t block) = 0;
  // Once, before the first block: 0 and the number of blocks.
  virtual void SetRange(std::uint64_t low, std::uint64_t high) = 0;
  // Before each block; non-zero ends the scan.
  virtual int IsCancelled() = 0;
  // After each block: a chance to handle pending display work.
  virtual void PumpMessages() {}
  // Copies the display's counters out; the scan does not call it.
  virtual void GetCounters(ScanCounters& out) { (void)out; }
  // After each block, with the current counters.
  virtual void SetCounters(const ScanCounters& counters) = 0;
};

// One controller's saved state in a checkpoint.
struct ControllerState {
  int kind = 0;  // GetControllerKind of the controller that saved it
  std::vector<std::uint8_t> bytes;
};

// Where a scan stands at a block boundary: what a checkpoint keeps of it.
struct ScanResumeState {
  std::uint64_t nextSector = 0;   // the first sector not yet searched
  std::uint64_t sectorCount = 0;  // of the device scanned
  ScanCounters counters;
  std::vector<ControllerState> controllers;  // in the order of the scan's list
};

// Why the scan hands its state over.
enum class CheckpointMoment { kInterval, kCancelled, kEnd };

// Receives a scan's state; called on the scan thread.
class IScanCheckpointSink {
 public:
  virtual ~IScanCheckpointSink() = default;
  virtual void SaveScanState(const ScanResumeState& state, CheckpointMoment moment) = 0;
};

class IContainerofFileSystemSearchController {
 public:
  IContainerofFileSystemSearchController() = default;
  IContainerofFileSystemSearchController(const IContainerofFileSystemSearchController&) = delete;
  IContainerofFileSystemSearchController& operator=(const IContainerofFileSystemSearchController&) = delete;
  virtual ~IContainerofFileSystemSearchController() = default;
  virtual void AddController(IFileSystemSearchController* controller) = 0;
};

// Snapshot of a scan's progress.
struct FullScanProgress {
  std::uint64_t blocksDone = 0;
  std::uint64_t blockCount = 0;   // known once the scan thread has begun
  std::uint64_t sectorsDone = 0;  // first sector past the last block done
  std::uint64_t sectorCount = 0;
  // Sectors of reads the read-ahead ring could not serve and passed to the
  // device (read a second time), and of reads it served.
  std::uint64_t rereadSectors = 0;
  std::uint64_t ringSectors = 0;
  ScanCounters counters;
  double elapsedSeconds = 0;  // so far, or of the whole scan once done
  bool running = false;
  bool done = false;  // the scan thread has ended
};

class CIntelligentSearchController : public IContainerofFileSystemSearchController {
 public:
  static constexpr std::uint64_t kBlockSectors = kFullScanChunkSectors;

  CIntelligentSearchController() = default;
  // Cancels a scan still running and waits for it. The controllers are not
  // destroyed.
  ~CIntelligentSearchController() override;

  // Appends; the controller is not owned and must outlive the scan and the
  // tree builds.
  void AddController(IFileSystemSearchController* controller) override;
  const std::vector<IFileSystemSearchController*>& GetControllers() const { return controllers_; }
  // The device to scan; not owned.
  void SetDevice(IStorageDev* device) { device_ = device; }
  IStorageDev* GetDevice() const { return device_; }

  // Runs the scan thread and waits for it, then logs "scan time: %f second"
  // at level 2. False, with nothing run or logged, when the thread cannot be
  // started, a scan is already running or no device is set. callback may be
  // null.
  bool RunScan(IIntelligentSearchCallback* callback);
  // RunScan in two halves: StartScan returns once the thread runs; WaitScan
  // waits for it, logs the scan time and answers whether a scan was waited
  // for. A started scan must be waited for before the next StartScan.
  bool StartScan(IIntelligentSearchCallback* callback);
  bool WaitScan();
  // The scan thread has ended (any thread may ask).
  bool IsDone() const { return done_.load(); }
  // Ends the running scan before its next block, as a cancel of the
  // callback does. Any thread, a signal handler's flag polled by the
  // callback being the other way.
  void Cancel() { cancelRequested_.store(true); }

  // True when every controller added can save and restore its state.
  bool CanCheckpoint() const;
  // The sink of the scan's checkpoints (not owned; null: none) and the
  // least time between two of them while the scan runs.
  void SetCheckpointSink(IScanCheckpointSink* sink, std::chrono::milliseconds interval) {
    checkpointSink_ = sink;
    checkpointInterval_ = interval;
  }
  // Makes the next scan go on from a checkpoint. False, with nothing kept,
  // when the state cannot belong to this scan: a controller that cannot
  // checkpoint, other controllers than the state names, or a sector that is
  // not a block boundary. The device's size is checked when the scan
  // starts, the controllers' states after BeginSearch: a scan whose state
  // is refused there searches nothing and reports ResumeFailed.
  bool SetResumeState(ScanResumeState state);
  // The last scan was to resume and its state was refused.
  bool ResumeFailed() const { return resumeFailed_.load(); }

  // Any thread, at any time.
  FullScanProgress GetProgress() const;
  // The counters; read them only when no scan is running.
  const ScanCounters& GetCounters() const { return counters_; }

  // Calls SetRawFileIterator on every controller in order.
  void SetRawFileIterator(RawFileIterator* iterator);
  // GetFoundPartitions of every controller in order, appended to out.
  void CollectFoundPartitions(PartitionCandidateList& out);
  // The tree of a candidate, built by the first controller whose
  // CanBuildTree accepts its file-system type; null when none does.
  TreePtr BuildFileTree(CSearchedPartitionInfo* candidate, IStorageDev* device, int n, IDIRBuildCallback* callback);

 private:
  void ScanThread(IIntelligentSearchCallback* callback);
  bool RestoreControllers(std::uint64_t sectors);
  void SaveCheckpoint(std::uint64_t nextSector, std::uint64_t sectors, CheckpointMoment moment);
  void Publish(std::uint64_t blocksDone, std::uint64_t sectorsDone, const StorageDevCache& cache);
  static std::int64_t NowNanoseconds();

  std::vector<IFileSystemSearchController*> controllers_;  // not owned
  IStorageDev* device_ = nullptr;                          // not owned
  ScanCounters counters_;                                  // the scan thread's own
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> resumeFailed_{false};
  IScanCheckpointSink* checkpointSink_ = nullptr;  // not owned
  std::chrono::milliseconds checkpointInterval_{5000};
  std::optional<ScanResumeState> resume_;

  // What GetProgress shows; written by the scan thread.
  std::atomic<std::int64_t> startNs_{0};
  std::atomic<std::int64_t> endNs_{0};
  std::atomic<std::uint64_t> blocksDone_{0};
  std::atomic<std::uint64_t> blockCount_{0};
  std::atomic<std::uint64_t> sectorsDone_{0};
  std::atomic<std::uint64_t> sectorCount_{0};
  std::atomic<std::uint64_t> rereadSectors_{0};
  std::atomic<std::uint64_t> ringSectors_{0};
  std::array<std::atomic<std::int64_t>, kScanCounterCount> publishedCounters_{};
};

// --- Choosing among the candidates ------------------------------------------

// A candidate with its score relative to the best one, and whether it was
// chosen.
struct ScoredCandidate {
  std::unique_ptr<CSearchedPartitionInfo> partition;
  double score = 0;
  bool selected = false;
};
using ScoredCandidateList = std::vector<ScoredCandidate>;

// Evidence weight r = 2 * (15 * indexMatches + rawFileMatches) + score, in
// 64-bit arithmetic that stops at the limits instead of wrapping.
std::int64_t CandidateEvidence(const CSearchedPartitionInfo& candidate);

// Scores every candidate as f(r) / d, with f(x) = x below 2 and ln x from 2
// on, and d = 1 when the largest r is below 2, else its logarithm; then
// sorts by score, highest first, keeping the order of equal scores.
// Null candidates are dropped.
ScoredCandidateList ScoreCandidates(PartitionCandidateList candidates);

// Marks a set of candidates that do not overlap and lie within the device's
// deviceSectors sectors: repeatedly the highest-scored candidate (the first
// in list order on ties) whose range lies wholly in free space, with a score
// above 0, is chosen and its range taken from the free space. A range is
// {firstSector, sectorCount}, for a FAT candidate {originalFirstSector,
// sectorCount} (the partition start: its sectors are counted from there).
// Candidates of no sectors or a negative start never lie in free space.
// Clears every other selected flag.
void SelectCandidates(ScoredCandidateList& candidates, std::uint64_t deviceSectors);

}  // namespace tarnwick
