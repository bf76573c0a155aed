#include "recovery/IntelligentSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <system_error>

#include "core/ByteView.h"
#include "platform/Log.h"
#include "storage/StorageDevCache.h"

namespace tarnwick {

namespace {

// Runs one call into a controller; an exception ends that call and nothing
// more. True when the call returned normally.
template <typename F>
bool Guarded(F&& call) noexcept {
  // Nothing may escape here: an exception leaving the scan thread's function would end the whole
  // program.
  try {
    call();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

CIntelligentSearchController::~CIntelligentSearchController() {
  // Destroying a std::thread that is still joinable terminates the program. Cancelling first means
  // the join waits for the current block and the closing steps, not for the rest of the device.
  if (thread_.joinable()) {
    Cancel();
    thread_.join();
  }
}

void CIntelligentSearchController::AddController(IFileSystemSearchController* controller) {
  // The pointers are not deleted here, so the controllers must outlive the scan. Their order
  // matters: saved states are matched by position, and BuildFileTree asks them in this order.
  if (controller) controllers_.push_back(controller);
}

// The steady clock keeps elapsed times and checkpoint intervals right when the system time is
// changed.
std::int64_t CIntelligentSearchController::NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool CIntelligentSearchController::RunScan(IIntelligentSearchCallback* callback) {
  if (!StartScan(callback)) return false;
  return WaitScan();
}

bool CIntelligentSearchController::StartScan(IIntelligentSearchCallback* callback) {
  // The thread stays joinable after its work is done, so a new scan is refused until WaitScan has
  // been called for the last one.
  if (!device_ || thread_.joinable()) return false;
  // A cancel belongs to the scan it ended: a new scan starts afresh.
  cancelRequested_.store(false);
  resumeFailed_.store(false);
  done_.store(false);
  blocksDone_.store(0);
  blockCount_.store(0);
  sectorsDone_.store(0);
  sectorCount_.store(0);
  rereadSectors_.store(0);
  ringSectors_.store(0);
  endNs_.store(0);
  startNs_.store(NowNanoseconds());
  try {
    thread_ = std::thread([this, callback] { ScanThread(callback); });
  } catch (const std::system_error&) {
    return false;
  }
  running_.store(true);
  return true;
}

// True means that the scan has ended, not that it covered the device: a cancelled scan and a
// failed resume return true as well.
bool CIntelligentSearchController::WaitScan() {
  if (!thread_.joinable()) return false;
  thread_.join();
  running_.store(false);
  const double seconds = static_cast<double>(NowNanoseconds() - startNs_.load()) / 1e9;
  WriteLog(2, "scan time: %f second", seconds);
  return true;
}

bool CIntelligentSearchController::CanCheckpoint() const {
  for (const IFileSystemSearchController* c : controllers_)
    if (!c->CanCheckpoint()) return false;
  return true;
}

// Accepts a state only for the same kinds of controllers in the same order; a refusal leaves any
// state set before in place. The device's size is compared later, in RestoreControllers, once the
// cache has it.
bool CIntelligentSearchController::SetResumeState(ScanResumeState state) {
  if (!CanCheckpoint() || state.controllers.size() != controllers_.size()) return false;
  for (std::size_t i = 0; i < controllers_.size(); ++i)
    if (state.controllers[i].kind != controllers_[i]->GetControllerKind()) return false;
  // A scan goes on only at a block boundary. The end of the device is the exception, since its
  // last block may be short.
  if (state.nextSector % kBlockSectors != 0 && state.nextSector != state.sectorCount) return false;
  if (state.nextSector > state.sectorCount) return false;
  resume_ = std::move(state);
  return true;
}

// A failure can come after some controllers have already taken over their saved state. ScanThread
// therefore searches no block at all in that case, rather than starting over with mixed states.
bool CIntelligentSearchController::RestoreControllers(std::uint64_t sectors) {
  if (resume_->sectorCount != sectors) return false;
  for (std::size_t i = 0; i < controllers_.size(); ++i) {
    const std::vector<std::uint8_t>& bytes = resume_->controllers[i].bytes;
    bool restored = false;
    if (!Guarded([&] { restored = controllers_[i]->RestoreCheckpoint(ByteView(bytes.data(), bytes.size())); }) ||
        !restored)
      return false;
  }
  counters_ = resume_->counters;
  return true;
}

void CIntelligentSearchController::SaveCheckpoint(std::uint64_t nextSector, std::uint64_t sectors,
                                                  CheckpointMoment moment) {
  ScanResumeState state;
  state.nextSector = nextSector;
  state.sectorCount = sectors;
  state.counters = counters_;
  for (IFileSystemSearchController* c : controllers_) {
    ControllerState saved;
    saved.kind = c->GetControllerKind();
    bool ok = false;
    // All or nothing: if one controller cannot save, the sink is not called, because a state
    // lacking a controller could not be resumed.
    if (!Guarded([&] { ok = c->SaveCheckpoint(saved.bytes); }) || !ok) return;
    state.controllers.push_back(std::move(saved));
  }
  Guarded([&] { checkpointSink_->SaveScanState(state, moment); });
}

void CIntelligentSearchController::Publish(std::uint64_t blocksDone, std::uint64_t sectorsDone,
                                           const StorageDevCache& cache) {
  for (std::size_t i = 0; i < kScanCounterCount; ++i)
    publishedCounters_[i].store(counters_.values[i], std::memory_order_relaxed);
  rereadSectors_.store(cache.GetDirectReadSectors(), std::memory_order_relaxed);
  ringSectors_.store(cache.GetRingReadSectors(), std::memory_order_relaxed);
  sectorsDone_.store(sectorsDone, std::memory_order_relaxed);
  // Stored last, with release order. GetProgress loads it with acquire before the other figures,
  // so those are at least as recent as the block count it shows.
  blocksDone_.store(blocksDone, std::memory_order_release);
}

FullScanProgress CIntelligentSearchController::GetProgress() const {
  FullScanProgress p;
  p.done = done_.load();
  // running_ is set after the thread has started and cleared only in WaitScan, so a scan may be
  // over while it is still set; done_ decides.
  p.running = running_.load() && !p.done;
  p.blocksDone = blocksDone_.load(std::memory_order_acquire);
  p.blockCount = blockCount_.load();
  p.sectorsDone = sectorsDone_.load(std::memory_order_relaxed);
  p.sectorCount = sectorCount_.load();
  p.rereadSectors = rereadSectors_.load(std::memory_order_relaxed);
  p.ringSectors = ringSectors_.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < kScanCounterCount; ++i)
    p.counters.values[i] = publishedCounters_[i].load(std::memory_order_relaxed);
  const std::int64_t start = startNs_.load();
  if (start != 0) {
    const std::int64_t end = p.done ? endNs_.load() : NowNanoseconds();
    p.elapsedSeconds = static_cast<double>(end - start) / 1e9;
  }
  return p;
}

void CIntelligentSearchController::ScanThread(IIntelligentSearchCallback* callback) {
  {
    // Starts at the resume position, so that the blocks before it are not read. The inner scope
    // destroys the cache before done_ is set.
    StorageDevCache cache(device_, resume_ ? resume_->nextSector : 0);
    for (IFileSystemSearchController* c : controllers_) Guarded([&] { c->SetDevice(&cache); });
    for (IFileSystemSearchController* c : controllers_)
      Guarded([&] { c->SetChunkSectors(static_cast<int>(kBlockSectors)); });
    for (IFileSystemSearchController* c : controllers_) Guarded([&] { c->BeginSearch(); });

    const std::uint64_t sectors = cache.GetSectorCount();
    // A partial block at the end counts as a block. Dividing first avoids the overflow that
    // rounding up by addition could cause.
    const std::uint64_t blocks = sectors / kBlockSectors + (sectors % kBlockSectors != 0 ? 1 : 0);
    sectorCount_.store(sectors);
    blockCount_.store(blocks);
    if (callback) callback->SetRange(0, blocks);

    // A resumed scan starts at the block after the last one its checkpoint
    // saw; the blocks before it are skipped unread.
    std::uint64_t firstBlock = 0;
    if (resume_) {
      if (RestoreControllers(sectors)) {
        // Rounding up matters only when the saved position is the end of a device whose last block
        // is short: the result is then the block count, and the loop does not run.
        firstBlock = resume_->nextSector / kBlockSectors + (resume_->nextSector % kBlockSectors != 0 ? 1 : 0);
        // Besides showing progress from here, this sets sectorsDone_, which is the position saved
        // if a cancel comes before the next block.
        Publish(firstBlock, std::min(firstBlock * kBlockSectors, sectors), cache);
      } else {
        resumeFailed_.store(true);
        firstBlock = blocks;
      }
      resume_.reset();
    }
    // After a failed resume nothing is saved, otherwise the unsearched device would be handed to
    // the sink as a finished scan.
    const bool checkpoints = checkpointSink_ != nullptr && CanCheckpoint() && !resumeFailed_.load();
    std::int64_t lastCheckpointNs = NowNanoseconds();
    const std::int64_t intervalNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(checkpointInterval_).count();

    bool cancelled = false;
    for (std::uint64_t k = firstBlock; k < blocks; ++k) {
      // Checked only between blocks, so a checkpoint made on cancel does not fall inside a block.
      if (cancelRequested_.load() || (callback && callback->IsCancelled() != 0)) {
        cancelled = true;
        break;
      }
      // False only when the ring has nothing more to give (the device grew
      // since the cache measured it): the controllers then read the device.
      const bool inRing = cache.WaitForBlock();
      counters_.ResetPerBlockCounters();
      const std::uint64_t first = k * kBlockSectors;
      const std::uint64_t count = std::min(kBlockSectors, sectors - first);
      for (IFileSystemSearchController* c : controllers_)
        if (!Guarded([&] { c->SearchChunk(first, count, counters_); })) break;
      if (callback) {
        callback->SetCounters(counters_);
        callback->SetPosition(k);
        callback->PumpMessages();
      }
      // Given back only when the controllers have finished with the block, and only if the ring
      // supplied it.
      if (inRing) cache.ReleaseBlock();
      Publish(k + 1, first + count, cache);
      // The last block is left out because the final checkpoint follows directly.
      if (checkpoints && k + 1 < blocks) {
        const std::int64_t now = NowNanoseconds();
        if (now - lastCheckpointNs >= intervalNs) {
          SaveCheckpoint(first + count, sectors, CheckpointMoment::kInterval);
          // Read again after saving, so the time the save took does not shorten the next interval.
          lastCheckpointNs = NowNanoseconds();
        }
      }
    }
    // Taken before EndSearch, while the controllers are still in the middle of their search. After
    // a cancel the position is the end of the last block searched, which SetResumeState accepts.
    if (checkpoints)
      SaveCheckpoint(cancelled ? sectorsDone_.load() : sectors, sectors,
                     cancelled ? CheckpointMoment::kCancelled : CheckpointMoment::kEnd);

    for (IFileSystemSearchController* c : controllers_) Guarded([&] { c->EndSearch(); });
    Publish(blocksDone_.load(), sectorsDone_.load(), cache);
  }
  // Set before done_, because GetProgress reads the end time as soon as it sees done_.
  endNs_.store(NowNanoseconds());
  done_.store(true);
}

void CIntelligentSearchController::SetRawFileIterator(RawFileIterator* iterator) {
  for (IFileSystemSearchController* c : controllers_) c->SetRawFileIterator(iterator);
}

// Unlike the calls made during the scan, these are not guarded: an exception reaches the caller.
void CIntelligentSearchController::CollectFoundPartitions(PartitionCandidateList& out) {
  for (IFileSystemSearchController* c : controllers_) c->GetFoundPartitions(out);
}

TreePtr CIntelligentSearchController::BuildFileTree(CSearchedPartitionInfo* candidate, IStorageDev* device, int n,
                                                    IDIRBuildCallback* callback) {
  if (!candidate) return nullptr;
  // The first controller that accepts the file system type builds the tree, even if its result is
  // null. Null also comes back when none accepts it.
  for (IFileSystemSearchController* c : controllers_)
    if (c->CanBuildTree(candidate->fileSystemType)) return c->BuildFileTree(candidate, device, n, 0, 0, callback);
  return nullptr;
}

// --- Choosing among the candidates ------------------------------------------

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b alone gives the
  // direction.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kInt64Max : kInt64Min;
  return r;
}

std::int64_t SaturatingMul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kInt64Min : kInt64Max;
  return r;
}

// x below 2, its natural logarithm from 2 on.
double Damp(std::int64_t x) { return x < 2 ? static_cast<double>(x) : std::log(static_cast<double>(x)); }

}  // namespace

// In effect 30 x index matches + 2 x raw file matches + score. With 3, 4 and 5 that is 2 x (45 +
// 4) + 5 = 103. Huge counts stop at the 64-bit limits instead of wrapping to the other sign.
std::int64_t CandidateEvidence(const CSearchedPartitionInfo& candidate) {
  const std::int64_t inner =
      SaturatingAdd(SaturatingMul(15, candidate.indexMatches), candidate.rawFileMatches);
  return SaturatingAdd(SaturatingMul(2, inner), candidate.score);
}

ScoredCandidateList ScoreCandidates(PartitionCandidateList candidates) {
  // Null candidates are dropped from both lists alike, so evidence[i] belongs to scored[i] until
  // the sort at the end.
  ScoredCandidateList scored;
  scored.reserve(candidates.size());
  std::vector<std::int64_t> evidence;
  evidence.reserve(candidates.size());
  for (auto& candidate : candidates) {
    if (!candidate) continue;
    evidence.push_back(CandidateEvidence(*candidate));
    scored.push_back(ScoredCandidate{std::move(candidate), 0.0, false});
  }
  if (scored.empty()) return scored;
  const std::int64_t largest = *std::max_element(evidence.begin(), evidence.end());
  // Scales the scores so that the largest evidence gets 1.0 when it is at least 1: evidence of 100
  // and 10 gives 1.0 and 0.5. Below 2 the divisor is 1, since the logarithm of 1 is 0 and that of
  // 0 or less is no use as a divisor.
  const double divisor = largest < 2 ? 1.0 : std::log(static_cast<double>(largest));
  for (std::size_t i = 0; i < scored.size(); ++i) scored[i].score = Damp(evidence[i]) / divisor;
  std::stable_sort(scored.begin(), scored.end(),
                   [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.score > b.score; });
  return scored;
}

void SelectCandidates(ScoredCandidateList& candidates, std::uint64_t deviceSectors) {
  for (ScoredCandidate& c : candidates) c.selected = false;
  // Free space as start -> end, ranges disjoint.
  std::map<std::uint64_t, std::uint64_t> free;
  if (deviceSectors > 0) free.emplace(0, deviceSectors);

  // Free space only shrinks, so a candidate that does not fit once never
  // fits again: one pass in order of score (list order on ties) chooses what
  // taking the best fitting candidate again and again would.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return candidates[a].score > candidates[b].score; });
  for (std::size_t index : order) {
    ScoredCandidate& c = candidates[index];
    if (!(c.score > 0)) break;  // sorted: nothing after it scores above 0 either
    if (!c.partition) continue;
    // A FAT or exFAT candidate's sectors count from its partition start,
    // before its first (data) sector.
    const int kind = c.partition->GetKind();
    const std::int64_t start =
        kind == kCandidateFat || kind == kCandidateExfat ? c.partition->originalFirstSector : c.partition->firstSector;
    if (start < 0 || c.partition->sectorCount <= 0) continue;
    const auto first = static_cast<std::uint64_t>(start);
    const auto end = CheckedAdd(first, static_cast<std::uint64_t>(c.partition->sectorCount));
    if (!end) continue;
    auto range = free.upper_bound(first);
    if (range == free.begin()) continue;
    --range;
    const std::uint64_t rangeStart = range->first;
    const std::uint64_t rangeEnd = range->second;
    if (*end > rangeEnd) continue;
    c.selected = true;
    free.erase(range);
    if (rangeStart < first) free.emplace(rangeStart, first);
    if (*end < rangeEnd) free.emplace(*end, rangeEnd);
  }
}

}  // namespace tarnwick
