#include "fat/exfat/ExfatFullScan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <thread>
#include <utility>

#include "core/Text.h"
#include "core/Texts.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTime.h"
#include "fat/exfat/ExfatLayout.h"
#include "platform/Log.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawTree.h"
#include "scan/ClusterUseBitMap.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileProperties.h"
#include "scan/FileSystemType.h"
#include "scan/RawFileInfo.h"
#include "storage/StorageDev.h"
#include "storage/StorageDevCache.h"

namespace tarnwick {

using namespace exfat;

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kSlotsPerSector = kSector / kEntrySize;
// Sectors read past a chunk, so that a set that begins in its last sector
// is seen whole (a set is at most 19 entries, 608 bytes).
constexpr std::uint64_t kTailSectors = 2;
// Cluster sizes tried when no boot sector gives one: 512 bytes to 2 MiB.
constexpr std::uint32_t kMaxInferredClusterSectors = 4096;
// Samples of the geometry vote: folder and file entries, and the sectors
// they are paired with.
constexpr std::size_t kVoteEntries = 32;
constexpr std::size_t kVoteSectors = 16384;
constexpr std::size_t kHypothesesPerSize = 3;
constexpr std::size_t kMaxCarvedForVotes = std::size_t{1} << 20;
// Heap clusters exFAT can number.
constexpr std::uint64_t kMaxClusterCount = 0xFFFFFFF5ULL;
// Folder status of the folders this build makes up ("DIR<n>", "LOST DIR").
constexpr std::uint8_t kMadeUpDirStatus = kStatusReconstructed | kStatusLostFolder | kStatusDeleted;
constexpr std::uint8_t kLostDirStatus = kStatusLostFolder | kStatusDeleted;

std::atomic<int> gMadeUpDirNumber{0};

std::int64_t ToSigned(std::uint64_t v) { return static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX / 4)); }

// A carved file's size (0 when its analyser could not tell) agrees with an
// entry's data length: the two files the clusters of a wrong cluster grid
// put together are of the same type often enough, rarely of the same size.
bool SameSize(std::uint64_t carved, std::uint64_t length) {
  constexpr std::uint64_t kSlack = 512;
  return carved == 0 || (carved > length ? carved - length : length - carved) <= kSlack;
}

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

using Candidate = CExfatSearchedPartitionInfo;
using CandidatePtr = std::unique_ptr<Candidate>;

std::uint64_t CandidateEnd(const Candidate& c) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(c.originalFirstSector, 0)) +
         static_cast<std::uint64_t>(std::max<std::int64_t>(c.sectorCount, 0));
}

}  // namespace

bool CExfatSearchController::SetRecord::IsDirectory() const { return (attributes & kAttributeDirectory) != 0; }

CExfatSearchController::CExfatSearchController() = default;
CExfatSearchController::~CExfatSearchController() = default;

std::uint64_t CExfatSearchController::DeviceSectors() const { return deviceSectors_; }

std::u16string_view CExfatSearchController::NameOf(const SetRecord& set) const {
  if (set.nameOffset > names_.size() || set.nameLength > names_.size() - set.nameOffset) return {};
  return std::u16string_view(names_).substr(set.nameOffset, set.nameLength);
}

void CExfatSearchController::BeginSearch() {
  // The device (the scan's cache) is gone by the time candidates are made.
  deviceSectors_ = device_ ? device_->GetSectorCount() : 0;
  sets_.clear();
  names_.clear();
  boots_.clear();
  roots_.clear();
  fatStarts_.clear();
}

// ---- the scan ----

bool CExfatSearchController::SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) {
  if (!device_ || sectorCount == 0) return true;
  const std::uint64_t end = firstSector + sectorCount;
  // In place when the scan's cache holds the chunk, all but its last
  // sectors, whose sets may run on into the next chunk.
  std::uint64_t done = firstSector;
  if (auto* cache = dynamic_cast<StorageDevCache*>(device_); cache && sectorCount > kTailSectors) {
    const ByteView block = cache->ViewInCurrentBlock(firstSector, sectorCount);
    if (!block.empty()) {
      ScanSlots(block, firstSector, sectorCount - kTailSectors, counters);
      done = end - kTailSectors;
    }
  }
  // Piece by piece otherwise, each with the sectors after it that a set
  // beginning in its last sector may reach into (read again with the next
  // piece).
  const std::uint64_t deviceSectors = DeviceSectors();
  buffer_.resize((kReadSectors + kTailSectors) * kSector);
  for (std::uint64_t piece = done; piece < end; piece += kReadSectors) {
    const std::uint64_t n = std::min(kReadSectors, end - piece);
    const std::uint64_t tail = deviceSectors > piece + n ? std::min(kTailSectors, deviceSectors - piece - n) : 0;
    if (!device_->ReadSectors(buffer_.data(), piece, n + tail)) {
      // One unreadable sector costs only itself.
      for (std::uint64_t i = 0; i < n + tail; ++i)
        if (!device_->ReadSectors(buffer_.data() + i * kSector, piece + i, 1))
          std::memset(buffer_.data() + i * kSector, 0, kSector);
    }
    ScanSlots(ByteView(buffer_.data(), (n + tail) * kSector), piece, n, counters);
  }
  return true;
}

// Every 32-byte slot of the first sectors of bytes (which begin at sector
// first and may go on past them): a set may begin at any slot, the other
// structures at a sector's start. A set that runs on past the sectors
// leaves only secondary entries after them, which begin nothing.
void CExfatSearchController::ScanSlots(ByteView bytes, std::uint64_t first, std::uint64_t sectors,
                                       ScanCounters& counters) {
  const std::uint8_t* data = bytes.data();
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(sectors, bytes.size() / kSector));
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* sector = data + i * kSector;
    switch (sector[0]) {
      case kTypeAllocationBitmap:
      case kTypeUpcaseTable:
      case kTypeVolumeLabel:
      case 0xF8:  // a FAT's media mark
      case 0xEB:  // a boot sector's jump
        TestSector(bytes.Sub(i * kSector, kSector), first + i, counters);
        break;
      default:
        break;
    }
    for (std::size_t slot = 0; slot < kSlotsPerSector; ++slot) {
      if ((sector[slot * kEntrySize] | kInUse) != kTypeFile) continue;
      const std::optional<ExfatEntrySet> set = ParseExfatEntrySet(bytes.From(i * kSector + slot * kEntrySize));
      if (!set) continue;
      const std::size_t after = i * kSector + slot * kEntrySize + set->Bytes();
      KeepSet(*set, first + i, static_cast<unsigned>(slot), bytes.u8(after) == std::uint8_t{0}, counters);
      slot += set->secondaryCount;  // the set's own entries begin nothing
    }
  }
}

void CExfatSearchController::TestSector(ByteView sector, std::uint64_t s, ScanCounters& counters) {
  const std::uint8_t first = sector.u8(0).value_or(0);
  if (first == kTypeAllocationBitmap || first == kTypeUpcaseTable || first == kTypeVolumeLabel) {
    if (roots_.size() < kMaxRootEntries)
      if (std::optional<ExfatRootEntries> root = ParseExfatRootEntries(sector)) roots_.push_back({s, std::move(*root)});
    return;
  }
  if (first == 0xF8) {
    if (IsExfatFatStart(sector) && fatStarts_.size() < kMaxFatStarts) fatStarts_.push_back(s);
    return;
  }
  if (!sector.Equals(kBootFileSystemName, kFileSystemName)) return;
  ExfatBootSector boot;
  if (CheckExfatBootSector(sector, &boot) != ExfatBootCheck::kOk || boots_.size() >= kMaxBootRegions) return;
  // The boot region (12 of the volume's sectors) with its checksum sector.
  const std::uint64_t regionSectors = kBootRegionSectors * boot.DeviceSectorsPerSector();
  if (s + regionSectors > DeviceSectors()) return;
  region_.assign(regionSectors * kSector, 0);
  if (!device_->ReadSectors(region_.data(), s, regionSectors)) return;
  if (!VerifyExfatBootRegion(ByteView(region_.data(), region_.size()), boot.BytesPerSector())) return;
  boots_.push_back({s, boot});
  counters.Add(kCounterExfatBootRecords);
}

void CExfatSearchController::KeepSet(const ExfatEntrySet& set, std::uint64_t sector, unsigned slot, bool endFollows,
                                     ScanCounters& counters) {
  counters.Add(kCounterExfatEntrySets);
  if (!set.IsDirectory()) counters.Add(kCounterTotalFilesFound);
  if (sets_.size() >= kMaxEntrySets || names_.size() + set.name.size() > kMaxNameUnits) return;
  SetRecord r;
  r.sector = sector;
  r.slot = static_cast<std::uint8_t>(slot);
  r.dataLength = set.dataLength;
  r.firstCluster = set.firstCluster;
  r.nameOffset = static_cast<std::uint32_t>(names_.size());
  r.nameLength = static_cast<std::uint8_t>(std::min<std::size_t>(set.name.size(), kMaxNameLength));
  r.createTimestamp = set.createTimestamp;
  r.modifyTimestamp = set.modifyTimestamp;
  r.accessTimestamp = set.accessTimestamp;
  r.attributes = set.attributes;
  r.deleted = set.deleted;
  r.noFatChain = set.noFatChain;
  r.endFollows = endFollows;
  names_.append(set.name, 0, r.nameLength);
  sets_.push_back(r);
}

// ---- candidates ----

namespace {

// What the candidates are weighed and inferred with: the sectors where a
// set or a root's volume entries begin at entry 0, the folder entries, the
// file entries of a known type and the carved files by type.
class Evidence {
 public:
  Evidence(const std::vector<CExfatSearchController::SetRecord>& sets,
           const std::vector<CExfatSearchController::RootRecord>& roots, const RawFileSet* raw,
           std::function<std::u16string_view(const CExfatSearchController::SetRecord&)> name)
      : sets_(sets), raw_(raw) {
    for (const auto& s : sets)
      if (s.slot == 0) starts_.push_back(s.sector);
    for (const auto& r : roots)
      if (r.entries.firstEntry == 0) starts_.push_back(r.sector);
    std::sort(starts_.begin(), starts_.end());
    starts_.erase(std::unique(starts_.begin(), starts_.end()), starts_.end());
    for (std::uint32_t i = 0; i < sets.size(); ++i) {
      const auto& s = sets[i];
      if (s.firstCluster < kFirstDataCluster || s.firstCluster >= kBadCluster) continue;
      if (s.IsDirectory()) {
        folders_.push_back(i);
      } else if (raw_) {
        if (const FileTypeEntry* type = FindFileTypeOfName(name(s))) typed_.push_back({type->type, i});
      }
    }
    if (raw_) {
      std::size_t n = 0;
      for (const auto& f : *raw_) {
        if (++n > kMaxCarvedForVotes) break;
        Carved& carved = carved_[f->type];
        carved.sectors.push_back(f->startSector);
        carved.sizes.push_back(f->size);
      }
    }
  }

  // Folder entries in [heap, end) whose cluster's first sector begins with
  // entries; file entries there whose cluster holds a carved file of their type.
  std::pair<std::int64_t, std::int64_t> Matches(std::uint64_t heap, std::uint64_t k, std::uint64_t end) const {
    std::int64_t folders = 0, files = 0;
    auto at = [&](std::uint32_t cluster) -> std::optional<std::uint64_t> {
      const std::uint64_t sector = heap + (std::uint64_t{cluster} - kFirstDataCluster) * k;
      if (sector >= end) return std::nullopt;
      return sector;
    };
    for (std::uint32_t i : folders_) {
      const auto& s = sets_[i];
      if (s.sector < heap || s.sector >= end) continue;
      if (const auto sector = at(s.firstCluster); sector && std::binary_search(starts_.begin(), starts_.end(), *sector))
        ++folders;
    }
    for (const auto& [type, i] : typed_) {
      const auto& s = sets_[i];
      if (s.sector < heap || s.sector >= end) continue;
      if (const auto sector = at(s.firstCluster)) {
        const CRawFileInfo* file = FindRawFile(*raw_, *sector);
        if (file && file->type == type && SameSize(file->size, s.dataLength)) ++files;
      }
    }
    return {folders, files};
  }

  bool CanBeClusterSize(std::uint64_t k) const {
    std::size_t sized = 0, divisible = 0;
    for (std::uint32_t i : folders_) {
      const std::uint64_t length = sets_[i].dataLength;
      if (length == 0) continue;
      ++sized;
      if (length % (k * kSector) == 0) ++divisible;
    }
    return sized == 0 || divisible * 10 >= sized * 9;
  }

  // Heap starts that pair sampled entries with the sectors their clusters
  // would begin at, most agreeing first; each agreed by at least two pairs.
  std::vector<std::uint64_t> Vote(std::uint64_t k) const {
    std::vector<std::uint64_t> votes;
    auto pair = [&](std::uint32_t i, const std::vector<std::uint64_t>& sectors,
                    const std::vector<std::uint64_t>* sizes) {
      const auto& s = sets_[i];
      const std::uint64_t offset = (std::uint64_t{s.firstCluster} - kFirstDataCluster) * k;
      const std::size_t step = std::max<std::size_t>(1, sectors.size() / kVoteSectors);
      for (std::size_t j = 0; j < sectors.size(); j += step) {
        if (sizes && !SameSize((*sizes)[j], s.dataLength)) continue;
        const std::uint64_t t = sectors[j];
        if (t < offset || t - offset > s.sector) continue;
        votes.push_back(t - offset);
      }
    };
    const std::size_t folderStep = std::max<std::size_t>(1, folders_.size() / kVoteEntries);
    for (std::size_t j = 0; j < folders_.size(); j += folderStep) pair(folders_[j], starts_, nullptr);
    const std::size_t fileStep = std::max<std::size_t>(1, typed_.size() / kVoteEntries);
    for (std::size_t j = 0; j < typed_.size(); j += fileStep) {
      const auto it = carved_.find(typed_[j].first);
      if (it != carved_.end()) pair(typed_[j].second, it->second.sectors, &it->second.sizes);
    }
    std::sort(votes.begin(), votes.end());
    std::vector<std::pair<std::size_t, std::uint64_t>> runs;
    for (std::size_t a = 0; a < votes.size();) {
      std::size_t b = a;
      while (b < votes.size() && votes[b] == votes[a]) ++b;
      if (b - a >= 2) runs.push_back({b - a, votes[a]});
      a = b;
    }
    std::stable_sort(runs.begin(), runs.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    std::vector<std::uint64_t> heaps;
    for (std::size_t j = 0; j < runs.size() && j < kHypothesesPerSize; ++j) heaps.push_back(runs[j].second);
    return heaps;
  }

  bool Empty() const { return folders_.empty() && typed_.empty(); }

 private:
  const std::vector<CExfatSearchController::SetRecord>& sets_;
  const RawFileSet* raw_;
  std::vector<std::uint64_t> starts_;
  std::vector<std::uint32_t> folders_;
  std::vector<std::pair<int, std::uint32_t>> typed_;
  struct Carved {
    std::vector<std::uint64_t> sectors;
    std::vector<std::uint64_t> sizes;
  };
  std::map<int, Carved> carved_;
};

std::int64_t ExfatCandidateScore(const Candidate& c) {
  const bool main = (c.evidence & kExfatEvidenceBoot) != 0;
  const bool backup = (c.evidence & kExfatEvidenceBackupBoot) != 0;
  const std::int64_t bootPart = main && backup ? 50 : main || backup ? 46 : 15;
  const std::int64_t fatPart = (c.evidence & kExfatEvidenceFat) ? 50 : 15;
  return bootPart + fatPart;
}

}  // namespace

void CExfatSearchController::GetFoundPartitions(PartitionCandidateList& out) {
  const std::uint64_t deviceSectors = DeviceSectors();
  std::sort(fatStarts_.begin(), fatStarts_.end());
  std::vector<CandidatePtr> found;
  auto find = [&](std::int64_t start, std::int64_t heap, int k) -> Candidate* {
    for (auto& c : found)
      if (c->originalFirstSector == start && c->firstSector == heap && c->sectorsPerCluster == k) return c.get();
    return nullptr;
  };

  // 1. Boot regions, each as the main one and as the backup 12 sectors on.
  for (const BootRecord& b : boots_) {
    const std::uint64_t dsps = b.boot.DeviceSectorsPerSector();
    for (const bool backup : {false, true}) {
      const std::uint64_t back = backup ? kBootRegionSectors * dsps : 0;
      if (b.sector < back) continue;
      const std::uint64_t start = b.sector - back;
      const std::uint64_t heap = start + std::uint64_t{b.boot.clusterHeapOffset} * dsps;
      const std::uint64_t k = b.boot.DeviceSectorsPerCluster();
      const auto length = CheckedMul(b.boot.volumeLength, dsps);
      if (!length || heap >= deviceSectors || heap <= start) continue;
      const std::uint64_t sectors = std::min(*length, deviceSectors - start);
      if (heap >= start + sectors) continue;
      const std::uint64_t clusters = std::min<std::uint64_t>(b.boot.clusterCount, (start + sectors - heap) / k);
      if (clusters == 0) continue;
      Candidate* c = find(ToSigned(start), ToSigned(heap), static_cast<int>(k));
      if (!c) {
        if (found.size() >= kMaxCandidates) continue;
        auto made = std::make_unique<Candidate>();
        made->fileSystemType = kFsExFat;
        made->originalFirstSector = ToSigned(start);
        made->firstSector = ToSigned(heap);
        made->sectorsPerCluster = static_cast<int>(k);
        made->sectorCount = ToSigned(sectors);
        made->clusterCount = static_cast<std::int64_t>(clusters);
        made->fatFirstSector = ToSigned(start + std::uint64_t{b.boot.fatOffset} * dsps);
        made->rootCluster = b.boot.rootCluster;
        c = made.get();
        found.push_back(std::move(made));
      }
      c->evidence |= backup ? kExfatEvidenceBackupBoot : kExfatEvidenceBoot;
    }
  }
  // A main region also reads as the backup of a volume 12 sectors before
  // it, and a backup as a main one: those shadows go when a candidate with
  // both regions overlaps them.
  std::erase_if(found, [&](const CandidatePtr& x) {
    constexpr std::uint32_t both = kExfatEvidenceBoot | kExfatEvidenceBackupBoot;
    if ((x->evidence & both) == both) return false;
    for (const CandidatePtr& y : found)
      if (y != x && (y->evidence & both) == both &&
          x->originalFirstSector < static_cast<std::int64_t>(CandidateEnd(*y)) &&
          y->originalFirstSector < static_cast<std::int64_t>(CandidateEnd(*x)))
        return true;
    return false;
  });

  // 2. Geometries the folders and files agree on.
  const RawFileSet* raw = RawFileSetOf(rawFiles_);
  const Evidence evidence(sets_, roots_, raw, [this](const SetRecord& s) { return NameOf(s); });
  struct Hypothesis {
    std::uint64_t heap;
    std::uint64_t k;
    std::int64_t weight;
  };
  std::vector<Hypothesis> hypotheses;
  if (!evidence.Empty()) {
    for (std::uint64_t k = 1; k <= kMaxInferredClusterSectors; k *= 2) {
      if (!evidence.CanBeClusterSize(k)) continue;
      for (std::uint64_t heap : evidence.Vote(k)) {
        if (heap >= deviceSectors) continue;
        const auto [folders, files] = evidence.Matches(heap, k, deviceSectors);
        if (folders + files >= 2) hypotheses.push_back({heap, k, 15 * folders + files});
      }
    }
  }
  std::stable_sort(hypotheses.begin(), hypotheses.end(),
                   [](const Hypothesis& a, const Hypothesis& b) { return a.weight > b.weight; });
  for (const Hypothesis& h : hypotheses) {
    if (h.weight * 2 < hypotheses.front().weight || found.size() >= kMaxCandidates) break;
    bool known = false;
    for (auto& c : found) {
      if (c->firstSector == ToSigned(h.heap) && c->sectorsPerCluster == static_cast<int>(h.k)) {
        c->evidence |= kExfatEvidenceFolders;
        known = true;
      }
    }
    if (known) continue;
    auto c = std::make_unique<Candidate>();
    c->fileSystemType = kFsExFat;
    c->firstSector = ToSigned(h.heap);
    c->sectorsPerCluster = static_cast<int>(h.k);
    c->evidence = kExfatEvidenceFolders;
    std::uint64_t clusters = std::min<std::uint64_t>((deviceSectors - h.heap) / h.k, kMaxClusterCount);
    std::uint64_t start = h.heap;
    // The FAT nearest before the heap.
    const auto fat = std::lower_bound(fatStarts_.begin(), fatStarts_.end(), h.heap);
    if (fat != fatStarts_.begin()) {
      const std::uint64_t f = *std::prev(fat);
      c->fatFirstSector = ToSigned(f);
      start = f;
      const std::uint64_t fatClusters = (h.heap - f) * (kSector / 4);
      if (fatClusters > 2) clusters = std::min(clusters, fatClusters - 2);
    }
    // A root on the grid; its allocation bitmap gives the cluster count.
    for (const RootRecord& r : roots_) {
      if (r.sector < h.heap || (r.sector - h.heap) % h.k != 0) continue;
      const std::uint64_t cluster = (r.sector - h.heap) / h.k + kFirstDataCluster;
      if (cluster > clusters + 1) continue;
      c->rootCluster = static_cast<std::uint32_t>(cluster);
      clusters = std::min(clusters, r.entries.bitmapLength * 8);
      break;
    }
    c->clusterCount = static_cast<std::int64_t>(clusters);
    c->originalFirstSector = ToSigned(start);
    c->sectorCount = ToSigned(h.heap + clusters * h.k - start);
    found.push_back(std::move(c));
  }

  // 3. The tallies, the root's label, the FAT; candidates with nothing
  // behind their boot sector go.
  for (CandidatePtr& c : found) {
    const std::uint64_t heap = static_cast<std::uint64_t>(c->firstSector);
    const std::uint64_t k = static_cast<std::uint64_t>(c->sectorsPerCluster);
    const auto [folders, files] = evidence.Matches(heap, k, CandidateEnd(*c));
    c->indexMatches = folders;
    c->rawFileMatches = files;
    if (c->fatFirstSector >= 0 &&
        std::binary_search(fatStarts_.begin(), fatStarts_.end(), static_cast<std::uint64_t>(c->fatFirstSector)))
      c->evidence |= kExfatEvidenceFat;
    if (c->rootCluster >= kFirstDataCluster) {
      const std::uint64_t rootSector = heap + (std::uint64_t{c->rootCluster} - kFirstDataCluster) * k;
      for (const RootRecord& r : roots_)
        if (r.sector == rootSector) {
          c->evidence |= kExfatEvidenceRoot;
          c->volumeLabel = r.entries.label;
        }
    }
    c->score = ExfatCandidateScore(*c);
  }
  std::erase_if(found, [](const CandidatePtr& c) {
    return c->indexMatches + c->rawFileMatches == 0 && !(c->evidence & (kExfatEvidenceFat | kExfatEvidenceRoot));
  });
  WriteLog(2, "exFAT scan: %zu entry sets, %zu boot regions, %zu roots, %zu candidates", sets_.size(), boots_.size(),
           roots_.size(), found.size());
  for (CandidatePtr& c : found) out.push_back(std::move(c));
  boots_.clear();
  fatStarts_.clear();
}

// ---- the tree of a candidate ----

namespace {

// Consecutive clusters: first, first + 1, ..., first + count - 1.
struct ClusterRun {
  std::uint64_t first;
  std::uint64_t count;
};
using ClusterRuns = std::vector<ClusterRun>;

void AddCluster(ClusterRuns& runs, std::uint64_t cluster) {
  if (!runs.empty() && runs.back().first + runs.back().count == cluster)
    ++runs.back().count;
  else
    runs.push_back({cluster, 1});
}

std::uint64_t CountClusters(const ClusterRuns& runs) {
  std::uint64_t n = 0;
  for (const ClusterRun& r : runs) n += r.count;
  return n;
}

// The clusters the tree's files and folders use, as merged ranges: memory
// grows with the ranges, not with the heap, and a range is entered at once
// however long it is. Sectors outside the heap count as used (carved files
// there belong to no file of this tree).
class UsedClusters : public IIsClusterUsed {
 public:
  UsedClusters(std::uint64_t heap, std::uint64_t k, std::uint64_t clusterCount)
      : heap_(heap), k_(k), clusters_(clusterCount) {}

  void Add(std::uint64_t first, std::uint64_t count) {
    if (count == 0) return;
    std::uint64_t end = first + count;
    auto it = ranges_.upper_bound(first);
    if (it != ranges_.begin() && std::prev(it)->second >= first) {
      --it;
      first = it->first;
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    while (it != ranges_.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = ranges_.erase(it);
    }
    ranges_.emplace(first, end);
  }
  // cluster counted from 2, as the entries name them.
  bool Contains(std::uint64_t cluster) const {
    auto it = ranges_.upper_bound(cluster);
    return it != ranges_.begin() && std::prev(it)->second > cluster;
  }
  bool IsClusterUsed(std::uint64_t sector) const override {
    if (sector < heap_ || (sector - heap_) / k_ >= clusters_) return true;
    return Contains((sector - heap_) / k_ + kFirstDataCluster);
  }

 private:
  std::uint64_t heap_, k_, clusters_;
  std::map<std::uint64_t, std::uint64_t> ranges_;  // first -> one past the last
};

class TreeBuild {
 public:
  TreeBuild(const Candidate& c, IStorageDev& device, int n, IDIRBuildCallback* callback,
            const CExfatSearchController& scan, RawFileIterator* raw)
      : c_(c), device_(device), n_(n), callback_(callback), scan_(scan), raw_(raw) {}

  TreePtr Run();

 private:
  // The sets that begin in one cluster.
  struct ClusterSets {
    std::uint64_t cluster;
    std::uint32_t first;  // index into the sets
    std::uint32_t last;   // one past
  };
  // Runs of a file longer than this (a chain that jumps back and forth
  // through the whole heap) are taken as consecutive clusters instead.
  static constexpr std::size_t kMaxRuns = std::size_t{1} << 20;

  bool Go(int answer) {
    if (answer == kBuildCancelled) cancelled_ = true;
    return !cancelled_;
  }
  bool Poll() { return !callback_ || Go(callback_->PollCancel()); }
  std::u16string Text(int id) const { return callback_ ? callback_->LoadText(id) : std::u16string(EnglishText(id)); }

  std::uint32_t NextCluster(std::uint32_t cluster);
  ClusterRuns Chain(std::uint32_t first, std::uint64_t limit);
  ClusterRuns Clusters(std::uint32_t first, std::uint64_t length, bool noFatChain, bool directory, bool* assumed);
  CFileNode* MakeNode(const CExfatSearchController::SetRecord& set, std::uint32_t parentCluster);
  void FillFolder(CFileNode* folder, std::uint32_t folderCluster, const ClusterRuns& runs);
  void Walk();
  CFileNode* MakeUpDir(std::uint64_t cluster);

  const Candidate& c_;
  IStorageDev& device_;
  int n_;
  IDIRBuildCallback* callback_;
  const CExfatSearchController& scan_;
  RawFileIterator* raw_;
  bool cancelled_ = false;

  std::uint64_t heap_ = 0;
  std::uint64_t k_ = 0;
  std::uint64_t clusterCount_ = 0;
  std::uint64_t clusterBytes_ = 0;
  bool haveFat_ = false;
  std::vector<std::uint8_t> fatCache_;
  std::uint64_t fatCacheSector_ = UINT64_MAX;
  std::vector<ClusterSets> clusters_;
  std::vector<bool> claimed_;
  // First clusters that folder entries name, ascending.
  std::vector<std::uint64_t> named_;
  std::unique_ptr<UsedClusters> used_;
  // The clusters of existing files whose data is known, not taken as
  // consecutive: a cluster of sets inside a guess is a folder's.
  std::unique_ptr<UsedClusters> exact_;
  std::deque<std::pair<CFileNode*, ClusterRuns>> queue_;
  CFileNode* lostDir_ = nullptr;
  CFileNode* root_ = nullptr;
  std::int64_t assumedFiles_ = 0;
};

// The FAT's successor of cluster; 0 at the end of a chain, at a bad mark,
// at anything that names no cluster of the heap and where it cannot be read.
std::uint32_t TreeBuild::NextCluster(std::uint32_t cluster) {
  if (!haveFat_) return 0;
  constexpr std::uint64_t kCacheSectors = 8;
  const std::uint64_t byte = std::uint64_t{cluster} * 4;
  const std::uint64_t sector = static_cast<std::uint64_t>(c_.fatFirstSector) + byte / kSector;
  const std::uint64_t piece = sector - sector % kCacheSectors;
  if (piece != fatCacheSector_) {
    fatCacheSector_ = UINT64_MAX;
    fatCache_.assign(kCacheSectors * kSector, 0);
    const std::uint64_t deviceSectors = device_.GetSectorCount();
    if (piece >= deviceSectors) return 0;
    const std::uint64_t n = std::min(kCacheSectors, deviceSectors - piece);
    if (!device_.ReadSectors(fatCache_.data(), piece, n)) return 0;
    fatCacheSector_ = piece;
  }
  const std::uint32_t next =
      ByteView(fatCache_.data(), fatCache_.size()).le32((sector - piece) * kSector + byte % kSector).value_or(0);
  if (next < kFirstDataCluster || next > clusterCount_ + 1) return 0;
  return next;
}

// The FAT chain from first, at most limit clusters; it ends early where the
// FAT ends it and where it comes back to a cluster it took (a loop, found
// without remembering the clusters: the walk compares each cluster with
// the one it took at the last power of two).
ClusterRuns TreeBuild::Chain(std::uint32_t first, std::uint64_t limit) {
  ClusterRuns runs;
  std::uint32_t mark = first;
  std::uint64_t power = 1, since = 0;
  for (std::uint32_t at = first; at != 0 && limit > 0; --limit) {
    AddCluster(runs, at);
    if (runs.size() > kMaxRuns) break;
    at = NextCluster(at);
    if (at == mark) break;
    if (++since == power) {
      mark = at;
      power *= 2;
      since = 0;
    }
  }
  return runs;
}

// The clusters of data of length bytes from first: consecutive with the
// no-FAT-chain flag; else the FAT chain when it holds all of them; else
// consecutive again, and *assumed says so. A folder is at most 256 MiB.
ClusterRuns TreeBuild::Clusters(std::uint32_t first, std::uint64_t length, bool noFatChain, bool directory,
                                bool* assumed) {
  *assumed = false;
  if (first < kFirstDataCluster || first > clusterCount_ + 1 || length == 0) return {};
  if (directory) length = std::min(length, kMaxDirectoryBytes);
  const std::uint64_t available = clusterCount_ + 2 - first;
  const std::uint64_t needed = std::min(length / clusterBytes_ + (length % clusterBytes_ != 0), available);
  if (!noFatChain && needed > 1) {
    ClusterRuns chain = Chain(first, needed);
    if (chain.size() <= kMaxRuns && CountClusters(chain) == needed) return chain;
    *assumed = true;
    // A folder taken as consecutive clusters ends before the first cluster
    // of another folder.
    if (directory) {
      const auto next = std::upper_bound(named_.begin(), named_.end(), std::uint64_t{first});
      if (next != named_.end() && *next < first + needed) return {{first, *next - first}};
    }
  }
  return {{first, needed}};
}

CFileNode* TreeBuild::MakeNode(const CExfatSearchController::SetRecord& set, std::uint32_t parentCluster) {
  auto properties = std::make_unique<CFATFileProperties>();
  properties->SetName(scan_.NameOf(set));
  properties->SetAttributes(set.attributes & kDefinedAttributes);
  auto time = [](std::uint32_t stamp) {
    return DosDateTimeToFileTime(static_cast<std::uint16_t>(stamp >> 16), static_cast<std::uint16_t>(stamp));
  };
  properties->SetTimes(time(set.createTimestamp), time(set.modifyTimestamp),
                       DosDateTimeToFileTime(static_cast<std::uint16_t>(set.accessTimestamp >> 16), 0));
  properties->SetFirstCluster(set.firstCluster);
  properties->SetParentCluster(parentCluster);
  std::uint8_t status = set.deleted ? kStatusDeleted : 0;
  if (!set.IsDirectory()) {
    bool assumed = false;
    const ClusterRuns runs = Clusters(set.firstCluster, set.dataLength, set.noFatChain, false, &assumed);
    std::uint64_t size = 0;
    if (set.firstCluster >= kFirstDataCluster) {
      FatRunCollector collector;
      for (const ClusterRun& r : runs) {
        collector.Add(static_cast<std::int64_t>(r.first - kFirstDataCluster), static_cast<std::int64_t>(r.count));
        used_->Add(r.first, r.count);
        if (!assumed && !set.deleted) exact_->Add(r.first, r.count);
      }
      size = std::min<std::uint64_t>(set.dataLength, CountClusters(runs) * clusterBytes_);
      std::unique_ptr<CFATDataRunList> list = collector.Take();
      properties->SetDataRuns(list ? std::move(list) : std::make_unique<CFATDataRunList>());
    }
    if (assumed) {
      status |= kStatusAssumedData;
      ++assumedFiles_;
    }
    properties->SetSize(static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX)));
  }
  properties->SetStatus(status);
  auto node = std::make_unique<CFileNode>();
  node->properties = properties.release();
  return node.release();
}

// Lists the sets of the given clusters (those not listed yet) in folder,
// and queues the folders among them.
void TreeBuild::FillFolder(CFileNode* folder, std::uint32_t folderCluster, const ClusterRuns& runs) {
  const auto& sets = scan_.Sets();
  std::vector<CFileNode*> children;
  std::vector<std::pair<CFileNode*, ClusterRuns>> live, deleted;
  for (const ClusterRun& run : runs) {
    used_->Add(run.first, run.count);
    auto it = std::lower_bound(clusters_.begin(), clusters_.end(), run.first,
                               [](const ClusterSets& c, std::uint64_t v) { return c.cluster < v; });
    for (; it != clusters_.end() && it->cluster < run.first + run.count && !cancelled_; ++it) {
      const std::size_t index = static_cast<std::size_t>(it - clusters_.begin());
      if (claimed_[index]) continue;
      claimed_[index] = true;
      if (callback_ && !Go(callback_->Advance(1))) break;
      for (std::uint32_t i = it->first; i < it->last; ++i) {
        const auto& set = sets[i];
        CFileNode* node = MakeNode(set, folderCluster);
        children.push_back(node);
        if (!set.IsDirectory()) continue;
        bool assumed = false;
        ClusterRuns own = Clusters(set.firstCluster, set.dataLength, set.noFatChain, true, &assumed);
        (set.deleted ? deleted : live).push_back({node, std::move(own)});
      }
    }
  }
  // AddChild puts a child first: from the last, the folder keeps its order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) folder->AddChild(*it);
  for (auto& item : live) queue_.push_back(std::move(item));
  for (auto& item : deleted) queue_.push_back(std::move(item));
}

void TreeBuild::Walk() {
  while (!queue_.empty() && !cancelled_) {
    auto [folder, runs] = std::move(queue_.front());
    queue_.pop_front();
    const auto* p = static_cast<const CFATFileProperties*>(folder->properties);
    FillFolder(folder, p ? p->GetFirstCluster() : 0, runs);
  }
}

CFileNode* TreeBuild::MakeUpDir(std::uint64_t cluster) {
  if (!lostDir_) {
    auto properties = std::make_unique<CFATFileProperties>(Text(kTextLostDir), kAttrDirectory, kLostDirStatus);
    lostDir_ = new CFileNode(properties.release());
    root_->AddChild(lostDir_);
  }
  char name[32];
  std::snprintf(name, sizeof name, "DIR%d", ++gMadeUpDirNumber);
  auto properties = std::make_unique<CFATFileProperties>(Widen(name), kAttrDirectory, kMadeUpDirStatus);
  properties->SetFirstCluster(static_cast<std::uint32_t>(cluster));
  auto* node = new CFileNode(properties.release());
  lostDir_->AddChild(node);
  return node;
}

// Frees deleted and made-up folders that were left empty, bottom up.
void PruneEmptyFolders(CFileNode* root) {
  std::vector<CFileNode*> order{root};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (CFileNode* c = order[i]->firstChild; c; c = c->nextSibling)
      if (c->firstChild) order.push_back(c);
  for (std::size_t i = order.size(); i-- > 0;) {
    for (CFileNode* c = order[i]->firstChild; c;) {
      CFileNode* next = c->nextSibling;
      const IFileProperties* p = c->properties;
      if (!c->firstChild && p && (p->GetAttributes() & kAttrDirectory) && (p->GetStatus() & kStatusDeleted))
        FreeTree(c, true);
      c = next;
    }
  }
}

TreePtr TreeBuild::Run() {
  if (c_.firstSector < 0 || c_.sectorsPerCluster <= 0 ||
      !IsPowerOfTwo(static_cast<std::uint64_t>(c_.sectorsPerCluster)) || c_.clusterCount <= 0)
    return nullptr;
  heap_ = static_cast<std::uint64_t>(c_.firstSector);
  k_ = static_cast<std::uint64_t>(c_.sectorsPerCluster);
  clusterCount_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(c_.clusterCount), kMaxClusterCount);
  clusterBytes_ = k_ * kSector;
  haveFat_ = c_.fatFirstSector >= 0 && (c_.evidence & kExfatEvidenceFat) != 0;
  const std::uint64_t end = heap_ + clusterCount_ * k_;

  // The sets of the heap, by the cluster they begin in.
  const auto& sets = scan_.Sets();
  const auto from =
      std::lower_bound(sets.begin(), sets.end(), heap_,
                       [](const CExfatSearchController::SetRecord& s, std::uint64_t v) { return s.sector < v; });
  for (auto it = from; it != sets.end() && it->sector < end; ++it) {
    const std::uint64_t cluster = (it->sector - heap_) / k_ + kFirstDataCluster;
    const std::uint32_t index = static_cast<std::uint32_t>(it - sets.begin());
    if (!clusters_.empty() && clusters_.back().cluster == cluster)
      clusters_.back().last = index + 1;
    else
      clusters_.push_back({cluster, index, index + 1});
  }
  claimed_.assign(clusters_.size(), false);
  used_ = std::make_unique<UsedClusters>(heap_, k_, clusterCount_);
  exact_ = std::make_unique<UsedClusters>(heap_, k_, clusterCount_);
  for (const auto& s : sets)
    if (s.IsDirectory() && s.firstCluster >= kFirstDataCluster) named_.push_back(s.firstCluster);
  std::sort(named_.begin(), named_.end());
  named_.erase(std::unique(named_.begin(), named_.end()), named_.end());

  auto properties = std::make_unique<CFATFileProperties>(Widen(std::to_string(n_ + 1) + " exFAT"), kAttrDirectory);
  auto* fileSystem = new CFileSystemNode();
  TreePtr tree(fileSystem);
  fileSystem->properties = properties.release();
  fileSystem->SetPartitionLocation(heap_, static_cast<int>(k_));
  fileSystem->SetFileSystemType(kFsExFat);
  fileSystem->SetLabel(c_.volumeLabel);
  root_ = fileSystem;

  if (callback_ &&
      !Go(callback_->BeginStage(Text(kTextBuildingFilesToDirectory), static_cast<std::int64_t>(clusters_.size()))))
    return nullptr;
  // 1. The root (its chain through the FAT: no length is stored for it) and
  // everything reachable from it.
  if (c_.rootCluster >= kFirstDataCluster && c_.rootCluster <= clusterCount_ + 1) {
    FillFolder(fileSystem, c_.rootCluster,
               Chain(c_.rootCluster, std::max<std::uint64_t>(1, kMaxDirectoryBytes / clusterBytes_)));
    Walk();
  }
  // 2. Clusters of sets no listed folder holds: first those no folder
  // entry names (the tops of lost branches), then the rest (folders whose
  // naming entry was itself never reached). A run of such clusters is one
  // made-up folder, up to a cluster whose last set the end of a folder
  // follows.
  auto isNamed = [&](std::uint64_t cluster) { return std::binary_search(named_.begin(), named_.end(), cluster); };
  for (const bool namedToo : {false, true}) {
    for (std::size_t i = 0; i < clusters_.size() && !cancelled_; ++i) {
      if (claimed_[i] || !Poll()) continue;
      const std::uint64_t cl = clusters_[i].cluster;
      if (exact_->Contains(cl)) continue;  // inside a listed file's data
      if (!namedToo && isNamed(cl)) continue;
      ClusterRun run{cl, 1};
      for (std::size_t j = i + 1; j < clusters_.size() && clusters_[j].cluster == run.first + run.count &&
                                  !claimed_[j] && !sets[clusters_[j - 1].last - 1].endFollows &&
                                  !isNamed(clusters_[j].cluster) && !exact_->Contains(clusters_[j].cluster);
           ++j)
        ++run.count;
      FillFolder(MakeUpDir(cl), static_cast<std::uint32_t>(cl), {run});
      Walk();
    }
  }
  if (cancelled_) return nullptr;
  if (assumedFiles_ > 0)
    WriteLog(2, "exFAT tree %d: %lld files without a FAT chain taken as consecutive clusters", n_ + 1,
             static_cast<long long>(assumedFiles_));
  if (callback_ && !Go(callback_->ResetProgress())) return nullptr;

  // 3. Carved files in clusters no listed file uses.
  if (raw_) {
    FileSystemTreePtr carved = BuildRawFileTree(&device_, raw_, used_.get(), callback_, false);
    if (carved) fileSystem->AddChild(carved.release());
  }
  if (!Poll()) return nullptr;
  PruneEmptyFolders(fileSystem);
  return tree;
}

}  // namespace

TreePtr CExfatSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n,
                                              int reserved1, int reserved2, IDIRBuildCallback* callback) {
  (void)reserved1;
  (void)reserved2;
  auto* candidate = dynamic_cast<CExfatSearchedPartitionInfo*>(partition);
  if (!candidate || !device) return nullptr;
  TreePtr result;
  std::thread worker([&] {
    try {
      TreeBuild build(*candidate, *device, n, callback, *this, rawFiles_);
      result = build.Run();
    } catch (...) {
      result.reset();
    }
  });
  worker.join();
  return result;
}

}  // namespace tarnwick
