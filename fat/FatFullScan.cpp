#include "fat/FatFullScan.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <new>
#include <thread>
#include <utility>

#include "core/Text.h"
#include "core/Texts.h"
#include "fat/FatBootSector.h"
#include "fat/FatFileProperties.h"
#include "fat/FatLayout.h"
#include "fat/FatTable.h"
#include "fat/FatTreeBuilder.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawTree.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileProperties.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace fat;

namespace {

constexpr std::uint32_t kBootFlags =
    kFatEvidenceFat12Boot | kFatEvidenceFat16Boot | kFatEvidenceFat32Boot | kFatEvidenceFat32BackupBoot;

// Cluster sizes (sectors) a directory's first sector is tried with, in this
// order: the ones a directory alone makes candidates for (one sector last:
// FAT32 cards of 512-byte clusters), then the ones it only confirms a
// candidate of (made from a boot sector).
constexpr int kMakingClusterSizes[] = {2, 4, 8, 16, 32, 1};
constexpr int kConfirmOnlyClusterSizes[] = {64, 128};

// Status of the folders this build makes up: "DIR<n>" folders (reconstructed,
// lost, deleted) and the "LOST DIR" folder.
constexpr std::uint8_t kMadeUpDirStatus = kStatusReconstructed | kStatusLostFolder | kStatusDeleted;  // 0x29
constexpr std::uint8_t kLostDirStatus = kStatusLostFolder | kStatusDeleted;                           // 0x09

// Cluster-count ranges and FAT entry sizes (half-bytes) of the three types.
struct TypeRule {
  int type;
  std::int64_t minClusters;
  std::int64_t maxClusters;  // exclusive
  std::int64_t halfBytes;
  std::uint32_t flag;
};
constexpr TypeRule kFat12Rule{kFsFat12, 1, 4085, 3, kFatEvidenceFat12Boot};
constexpr TypeRule kFat16Rule{kFsFat16, 4085, 0xFFF4, 4, kFatEvidenceFat16Boot};
constexpr TypeRule kFat32Rule{kFsFat32, 0xFFF4, 0x0FFFFFF4, 8, kFatEvidenceFat32Boot};

const TypeRule& RuleOf(int type) { return type == kFsFat12 ? kFat12Rule : type == kFsFat16 ? kFat16Rule : kFat32Rule; }
bool InRange(const TypeRule& rule, std::int64_t clusters) {
  return clusters >= rule.minClusters && clusters < rule.maxClusters;
}
std::int64_t FatSectorsFor(const TypeRule& rule, std::int64_t clusters) {
  return (rule.halfBytes * clusters + 1023) / 1024;
}

bool IsAllZero(ByteView entry) {
  for (std::size_t i = 0; i < kEntrySize; ++i)
    if (entry.u8(i).value_or(1) != 0) return false;
  return true;
}

CFATFileProperties* FatProperties(const CFileNode* node) {
  return node ? dynamic_cast<CFATFileProperties*>(node->properties) : nullptr;
}

bool IsInSubtree(const CFileNode* top, const CFileNode* node) {
  for (const CFileNode* a = node; a; a = a->parent)
    if (a == top) return true;
  return false;
}

// Names of the made-up folders count up over the whole process.
std::atomic<int> gMadeUpDirNumber{0};

TreePtr MakeFolder(std::u16string_view name, std::uint8_t status, std::uint32_t firstCluster,
                   std::uint32_t parentCluster) {
  auto properties = std::make_unique<CFATFileProperties>(name, kAttrDirectory, status);
  properties->SetFirstCluster(firstCluster);
  properties->SetParentCluster(parentCluster);
  return TreePtr(new CFileNode(properties.release()));
}

TreePtr MakeUpDir(std::uint32_t firstCluster, std::uint32_t parentCluster) {
  char name[32];
  std::snprintf(name, sizeof name, "DIR%d", ++gMadeUpDirNumber);
  return MakeFolder(Widen(name), kMadeUpDirStatus, firstCluster, parentCluster);
}

// Within every folder, breadth first from root: a deleted folder without
// children takes over the children of a made-up folder beside it whose
// first cluster's low 16 bits equal the deleted entry's first cluster (the
// high word of a FAT32 entry is often cleared when the entry is deleted).
// The deleted entry takes the full cluster and the two nodes swap their
// properties, so that the node holding the children bears the entry's name
// and times; the other one, now a childless made-up folder, is left for the
// tidy-up.
void PairDeletedDirectories(CFileNode* root, IDIRBuildCallback* callback) {
  std::deque<CFileNode*> queue{root};
  std::int64_t done = 0;
  while (!queue.empty()) {
    CFileNode* folder = queue.front();
    queue.pop_front();
    if (++done > 5 && callback && callback->PollCancel() == kBuildCancelled) return;
    std::vector<CFileNode*> children;
    for (CFileNode* c = folder->firstChild; c; c = c->nextSibling) children.push_back(c);
    for (CFileNode* deleted : children) {
      CFATFileProperties* dp = FatProperties(deleted);
      if (!dp || !dp->IsDirectory() || deleted->firstChild || !(dp->GetStatus() & kStatusDeleted) ||
          (dp->GetStatus() & kStatusLostFolder) || dp->GetFirstCluster() == 0)
        continue;
      for (CFileNode* made : children) {
        CFATFileProperties* mp = FatProperties(made);
        if (made == deleted || !mp || !mp->IsDirectory() || mp->GetStatus() != kMadeUpDirStatus) continue;
        if ((mp->GetFirstCluster() & 0xFFFF) != dp->GetFirstCluster()) continue;
        dp->SetFirstCluster(mp->GetFirstCluster());
        std::swap(deleted->properties, made->properties);
        break;
      }
    }
    for (CFileNode* c = folder->firstChild; c; c = c->nextSibling)
      if (c->firstChild) queue.push_back(c);
  }
}

}  // namespace

// ---- the directory-sector test ----

DirSectorInfo TestFatDirectorySector(ByteView sector, const FatEntryChecks& checks) {
  DirSectorInfo info;
  if (!sector.Has(0, kSectorBytes)) return info;
  bool dot = false, dotDot = false, refused = false;
  bool havePrevious = false;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < kSectorBytes / kEntrySize; ++i) {
    const ByteView entry = sector.Sub(i * kEntrySize, kEntrySize);
    if (!PassesStrictEntryTest(entry, checks)) {
      // The end of a directory (zero entries) may follow entries or the
      // two dots; anything else is not a directory.
      if (!(IsAllZero(entry) && (info.entries > 0 || (dot && dotDot)))) refused = true;
      break;
    }
    if (IsLongNameEntry(entry)) continue;
    const std::uint32_t cluster = EntryFirstCluster(entry);
    info.largestCluster = std::max(info.largestCluster, cluster);
    if (i == 0 && IsDotEntry(entry, 1)) {
      dot = true;
      info.dotCluster = cluster;
      continue;
    }
    if (i == 1 && IsDotEntry(entry, 2)) {
      dotDot = true;
      info.dotDotCluster = cluster;
      continue;
    }
    ++info.entries;
    if (IsDeletedEntry(entry)) continue;
    // Two live entries naming the same cluster are not a directory; empty
    // files (cluster 0) name no cluster and are passed over here.
    if (cluster != 0 && havePrevious && cluster == previous) {
      refused = true;
      break;
    }
    havePrevious = true;
    previous = cluster;
  }
  if (refused) {
    info.kind = DirSectorInfo::kNotDirectory;
  } else if (dot && dotDot) {
    info.kind = DirSectorInfo::kDirectoryStart;
  } else if (info.entries >= 2) {
    info.kind = DirSectorInfo::kDirectoryPart;
  }
  if (info.kind != DirSectorInfo::kDirectoryStart) {
    info.dotCluster = -1;
    info.dotDotCluster = -1;
  }
  return info;
}

std::int64_t FatCandidateScore(const CFATSearchedPartitionInfo& c) {
  const bool fat1 = (c.evidence & kFatEvidenceFirstFat) != 0;
  const bool fat2 = (c.evidence & kFatEvidenceSecondFat) != 0;
  const std::int64_t fatPart = fat1 && fat2 ? 50 : fat1 || fat2 ? 46 : 15;
  std::int64_t bootPart = 15;
  if (c.fileSystemType == kFsFat32) {
    const bool main = (c.evidence & kFatEvidenceFat32Boot) != 0;
    const bool backup = (c.evidence & kFatEvidenceFat32BackupBoot) != 0;
    bootPart = main && backup ? 50 : main || backup ? 46 : 15;
  } else if (c.evidence & (kFatEvidenceFat12Boot | kFatEvidenceFat16Boot)) {
    bootPart = 50;
  }
  return bootPart + fatPart;
}

// ---- the controller ----

CFATSearchController::CFATSearchController() = default;
CFATSearchController::~CFATSearchController() = default;

std::uint64_t CFATSearchController::DeviceSectors() const { return device_ ? device_->GetSectorCount() : 0; }

void CFATSearchController::BeginSearch() {
  const ScanOptions& options = GetScanOptions();
  checks_ = FatEntryChecksFrom(options);
  searchBootSectors_ = options.searchBootSectors != 0;
  useFirstFat_ = options.useFirstFat != 0;
  useSecondFat_ = options.useSecondFat != 0;
  candidates_.clear();
  fatStarts_.clear();
  labels_.clear();
  hints_.clear();
  dirSectors_.clear();
}

bool CFATSearchController::SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) {
  if (!device_) return true;
  try {
    for (std::uint64_t done = 0; done < sectorCount;) {
      const std::uint64_t count = std::min(kReadSectors, sectorCount - done);
      const std::uint64_t first = firstSector + done;
      buffer_.resize(static_cast<std::size_t>(count * kSectorBytes));
      if (device_->ReadSectors(buffer_.data(), first, count)) {
        for (std::uint64_t i = 0; i < count; ++i)
          TestSector(ByteView(buffer_.data() + i * kSectorBytes, kSectorBytes), first + i, counters);
      } else {
        // Sector by sector: the unreadable ones are skipped.
        for (std::uint64_t i = 0; i < count; ++i) {
          std::uint8_t one[kSectorBytes];
          if (device_->ReadSectors(one, first + i, 1)) TestSector(ByteView(one, sizeof one), first + i, counters);
        }
      }
      done += count;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory: the evidence gathered so far stands.
  }
  return true;
}

void CFATSearchController::TestSector(ByteView sector, std::uint64_t s, ScanCounters& counters) {
  if (sector.u8(0).value_or(0) == 0) return;
  if (TestBootSector(sector, s, counters)) return;
  if (TestFatStart(sector, s)) return;
  TestDirectory(sector, s, counters);
}

std::unique_ptr<CFATSearchedPartitionInfo> CFATSearchController::MakeBootCandidate(ByteView bytes, std::int64_t start,
                                                                                   bool backup) const {
  const FATBootSector boot(bytes);
  if (!boot.IsFat() || start < 0) return nullptr;
  const std::int64_t device = static_cast<std::int64_t>(std::min<std::uint64_t>(DeviceSectors(), INT64_MAX / 4));
  if (start >= device) return nullptr;
  std::int64_t total = static_cast<std::int64_t>(std::min<std::uint64_t>(boot.TotalSectors(), INT64_MAX / 4));
  if (start + total > device) total = device - start;

  const TypeRule& rule = RuleOf(boot.GetType());
  const std::int64_t reserved = boot.ReservedSectors();
  const std::int64_t fatSize = boot.FatSize();
  const std::int64_t spc = boot.SectorsPerCluster();
  if (spc <= 0) return nullptr;
  // At most 255 copies of at most 2^32 sectors: no overflow in 64 bits.
  std::int64_t dataStart = start + reserved + std::int64_t{boot.NumberOfFats()} * fatSize;
  std::uint32_t root = 0;
  if (rule.type == kFsFat32) {
    root = boot.RootCluster();
  } else {
    root = GetRootDirectorySectors(boot);
    dataStart += root;
  }
  if (dataStart - start >= total) return nullptr;
  const std::int64_t clusters = (start + total - dataStart) / spc;
  if (!InRange(rule, clusters) || fatSize < FatSectorsFor(rule, clusters)) return nullptr;
  if (rule.type == kFsFat32 && clusters < std::int64_t{root}) return nullptr;

  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->fileSystemType = rule.type;
  c->sectorsPerCluster = static_cast<int>(spc);
  c->firstSector = dataStart;
  c->originalFirstSector = start;
  c->sectorCount = total;
  c->fatSectors = fatSize;
  c->clusterCount = clusters;
  c->reservedSectors = static_cast<std::uint16_t>(std::min<std::int64_t>(reserved, 0xFFFF));
  c->root = root;
  c->evidence = backup ? (rule.type == kFsFat32 ? kFatEvidenceFat32BackupBoot : 0) : rule.flag;
  c->rawFileMatches = 0;
  c->indexMatches = 0;
  c->score = 0;
  return c;
}

CFATSearchedPartitionInfo* CFATSearchController::FindCandidate(std::int64_t dataStart, int clusterSize) const {
  const auto range = candidates_.equal_range(dataStart);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second->sectorsPerCluster == clusterSize) return it->second.get();
  return nullptr;
}

CFATSearchedPartitionInfo* CFATSearchController::AddCandidate(CandidatePtr candidate, bool enterFatStarts) {
  if (!candidate || candidates_.size() >= kMaxCandidates) return nullptr;
  CFATSearchedPartitionInfo* c = candidate.get();
  candidates_.emplace(c->firstSector, std::move(candidate));
  if (enterFatStarts) {
    const std::uint64_t firstFat = static_cast<std::uint64_t>(c->originalFirstSector) + c->reservedSectors;
    fatStarts_.emplace(firstFat, c);
    fatStarts_.emplace(firstFat + static_cast<std::uint64_t>(c->fatSectors), c);
  }
  return c;
}

bool CFATSearchController::TestBootSector(ByteView sector, std::uint64_t s, ScanCounters& counters) {
  if (!searchBootSectors_ || !HasBootSignature(sector) || ClassifyFATBootSector(sector) == kFsUnknown) return false;
  const std::int64_t start = static_cast<std::int64_t>(std::min<std::uint64_t>(s, INT64_MAX / 4));
  CandidatePtr main = MakeBootCandidate(sector, start, false);
  CandidatePtr backup;
  if (ClassifyFATBootSector(sector) == kFsFat32 && s >= kBackupBootOffset)
    backup = MakeBootCandidate(sector, start - static_cast<std::int64_t>(kBackupBootOffset), true);
  if (!main && !backup) return false;
  if (main) AddCandidate(std::move(main), true);
  if (backup) {
    if (CFATSearchedPartitionInfo* same = FindCandidate(backup->firstSector, backup->sectorsPerCluster))
      same->evidence |= kFatEvidenceFat32BackupBoot;
    else
      AddCandidate(std::move(backup), true);
  }
  counters.Add(kCounterFatBootRecords);
  return true;
}

bool CFATSearchController::TestFatStart(ByteView sector, std::uint64_t s) {
  if (!IsFATHeaderSector(sector)) return false;
  const auto range = fatStarts_.equal_range(s);
  for (auto it = range.first; it != range.second; ++it) {
    CFATSearchedPartitionInfo* c = it->second;
    const std::uint64_t firstFat = static_cast<std::uint64_t>(c->originalFirstSector) + c->reservedSectors;
    if (s == firstFat) {
      c->evidence |= kFatEvidenceFirstFat;
      if (useFirstFat_) c->evidence |= kFatEvidenceUseFirstFat;
    } else if (s == firstFat + static_cast<std::uint64_t>(c->fatSectors)) {
      c->evidence |= kFatEvidenceSecondFat;
      if (useSecondFat_) c->evidence |= kFatEvidenceUseSecondFat;
    }
  }
  fatStarts_.erase(range.first, range.second);
  return true;
}

void CFATSearchController::TestDirectory(ByteView sector, std::uint64_t s, ScanCounters& counters) {
  const DirSectorInfo info = TestFatDirectorySector(sector, checks_);
  if (info.kind == DirSectorInfo::kNotDirectory) return;
  if (info.kind == DirSectorInfo::kDirectoryStart) {
    if (info.dotCluster >= 2) ConfirmOrMake(s, static_cast<std::uint32_t>(info.dotCluster), counters);
    counters.Add(kCounterFatFolders);
  } else {
    counters.Add(kCounterFatFolderParts);
  }
  if (dirSectors_.size() < kMaxDirectorySectors) dirSectors_.push_back({s, info.dotCluster, info.dotDotCluster});
  counters.Add(kCounterTotalFilesFound, info.entries);

  for (std::size_t i = 0; i < kSectorBytes / kEntrySize; ++i) {
    const ByteView entry = sector.Sub(i * kEntrySize, kEntrySize);
    if (!PassesRelaxedEntryTest(entry, checks_)) break;
    if (IsLongNameEntry(entry) || IsDirectoryEntry(entry)) continue;
    if (IsVolumeLabelEntry(entry)) {
      if (labels_.size() < kMaxLabels) labels_[s] = ShortEntryName(entry, false);
      continue;
    }
    const std::uint32_t cluster = EntryFirstCluster(entry);
    if (cluster < 2 || hints_.size() >= kMaxFileHints) continue;
    const FileTypeEntry* type = FindFileTypeOfName(ShortEntryName(entry, true));
    if (!type) continue;  // no carved file can be of no type
    hints_.push_back({type->type, cluster - 2, s});
  }
}

void CFATSearchController::ConfirmOrMake(std::uint64_t s, std::uint32_t dotCluster, ScanCounters& counters) {
  (void)counters;
  const std::int64_t sector = static_cast<std::int64_t>(std::min<std::uint64_t>(s, INT64_MAX / 4));
  const std::int64_t step = std::int64_t{dotCluster} - 2;
  // The first candidate on whose grid the folder lies is confirmed.
  auto confirm = [&](const auto& clusterSizes) {
    for (int k : clusterSizes) {
      const std::int64_t dataStart = sector - k * step;
      if (dataStart < 0) continue;
      if (CFATSearchedPartitionInfo* c = FindCandidate(dataStart, k)) {
        c->evidence |= kFatEvidenceDirectory;
        ++c->indexMatches;
        return true;
      }
    }
    return false;
  };
  if (confirm(kMakingClusterSizes) || confirm(kConfirmOnlyClusterSizes)) return;
  for (int k : kMakingClusterSizes) {
    const std::int64_t dataStart = sector - k * step;
    if (dataStart < 0) continue;
    AddCandidate(MakeDirectoryCandidate(dataStart, k), false);
  }
}

std::unique_ptr<CFATSearchedPartitionInfo> CFATSearchController::MakeDirectoryCandidate(std::int64_t dataStart,
                                                                                        int clusterSize) const {
  const std::int64_t device = static_cast<std::int64_t>(std::min<std::uint64_t>(DeviceSectors(), INT64_MAX / 4));
  if (clusterSize <= 0 || dataStart < 0 || dataStart >= device) return nullptr;
  const std::int64_t clusters = (device - dataStart) / clusterSize;
  for (const TypeRule* rule : {&kFat32Rule, &kFat16Rule, &kFat12Rule}) {
    if (!InRange(*rule, clusters)) continue;
    std::int64_t count = clusters;
    std::int64_t fatSize = FatSectorsFor(*rule, count);
    if (fatSize > dataStart / 2) {
      // The device is larger than the volume: as many clusters as a FAT
      // in half the room before the data start describes, with FATs that
      // fit in front of the data (one reserved sector and two copies).
      count = (dataStart / 2) * 1024 / rule->halfBytes;
      if (!InRange(*rule, count)) continue;
      fatSize = std::max<std::int64_t>((dataStart - 1) / 2, 0);
    }
    std::int64_t start = dataStart - 2 * fatSize - 1;
    std::int64_t rootSectors = 0;
    if (rule->type != kFsFat32) {
      rootSectors = std::clamp<std::int64_t>(start, 0, 32);
      start -= rootSectors;
    }
    if (start < 0) return nullptr;
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->fileSystemType = rule->type;
    c->sectorsPerCluster = clusterSize;
    c->firstSector = dataStart;
    c->originalFirstSector = start;
    c->sectorCount = clusterSize * count + rootSectors + 1 + 2 * fatSize;
    c->fatSectors = fatSize;
    c->clusterCount = count;
    c->reservedSectors = 1;
    c->root = rule->type == kFsFat32 ? 2 : static_cast<std::uint32_t>(rootSectors);
    c->evidence = kFatEvidenceDirectory;
    c->rawFileMatches = 0;
    c->indexMatches = 0;
    c->score = 0;
    return c;
  }
  return nullptr;
}

void CFATSearchController::EndSearch() {
  for (const auto& [sector, label] : labels_) {
    const std::int64_t l = static_cast<std::int64_t>(std::min<std::uint64_t>(sector, INT64_MAX / 4));
    for (auto& entry : candidates_) {
      CFATSearchedPartitionInfo& c = *entry.second;
      bool takes = false;
      if (c.fileSystemType == kFsFat32)
        takes = l >= c.firstSector && l < c.firstSector + c.sectorsPerCluster;
      else
        takes = l == c.originalFirstSector + c.reservedSectors + 2 * c.fatSectors;
      if (takes)
        c.volumeLabel = label.substr(0, std::min(label.size(), CFATSearchedPartitionInfo::kMaxVolumeLabelLength));
    }
  }
  labels_.clear();
}

void CFATSearchController::GetFoundPartitions(PartitionCandidateList& out) {
  RawFileSet* raw = RawFileSetOf(rawFiles_);
  for (auto& entry : candidates_) {
    CandidatePtr& c = entry.second;
    const bool boot = (c->evidence & kBootFlags) != 0;
    const bool fats = (c->evidence & (kFatEvidenceFirstFat | kFatEvidenceSecondFat)) != 0;
    if (c->indexMatches == 0 && (!boot || !fats)) continue;
    c->score = FatCandidateScore(*c);
    if (raw) {
      const std::uint64_t from = static_cast<std::uint64_t>(c->firstSector);
      const std::uint64_t end = from + static_cast<std::uint64_t>(std::max<std::int64_t>(c->sectorCount, 0));
      const std::uint64_t spc = static_cast<std::uint64_t>(c->sectorsPerCluster);
      for (const FileHint& hint : hints_) {
        if (hint.dirSector < from || hint.dirSector >= end) continue;
        if (spc != 0 && hint.cluster > (end - from) / spc) continue;
        const std::uint64_t at = from + spc * hint.cluster;
        if (at < from || at >= end) continue;
        const CRawFileInfo* file = FindRawFile(*raw, at);
        if (file && file->type == hint.type) ++c->rawFileMatches;
      }
    }
    out.push_back(std::move(c));
  }
  hints_.clear();
  fatStarts_.clear();
  candidates_.clear();
}

// ---- the tree of a candidate ----

namespace {

class TreeBuild {
 public:
  TreeBuild(const CFATSearchedPartitionInfo& candidate, IStorageDev& device, int n, IDIRBuildCallback* callback,
            const std::vector<CFATSearchController::DirSectorRecord>& dirSectors, RawFileIterator* rawFiles)
      : c_(candidate), device_(device), n_(n), callback_(callback), dirSectors_(dirSectors), rawFiles_(rawFiles) {}

  TreePtr Run();

 private:
  bool Go(int answer) {
    if (answer == kBuildCancelled) cancelled_ = true;
    return !cancelled_;
  }
  bool BeginStage(int textId, std::int64_t total) {
    return !callback_ || Go(callback_->BeginStage(callback_->LoadText(textId), total));
  }
  bool Advance(std::int64_t steps) { return !callback_ || Go(callback_->Advance(steps)); }

  const CFATSearchedPartitionInfo& c_;
  IStorageDev& device_;
  int n_;
  IDIRBuildCallback* callback_;
  const std::vector<CFATSearchController::DirSectorRecord>& dirSectors_;
  RawFileIterator* rawFiles_;
  bool cancelled_ = false;
};

TreePtr TreeBuild::Run() {
  if (c_.sectorsPerCluster <= 0 || c_.firstSector < 0 || c_.originalFirstSector < 0 || c_.fileSystemType < kFsFat12 ||
      c_.fileSystemType > kFsFat32)
    return nullptr;
  const std::uint64_t start = static_cast<std::uint64_t>(c_.originalFirstSector);
  const std::uint64_t dataStart = static_cast<std::uint64_t>(c_.firstSector);
  const std::uint64_t spc = static_cast<std::uint64_t>(c_.sectorsPerCluster & 0xFF);
  const std::uint64_t total = static_cast<std::uint64_t>(std::max<std::int64_t>(c_.sectorCount, 0));
  const std::uint64_t end = start + total;
  if (spc == 0) return nullptr;
  const std::uint32_t fatSectors =
      static_cast<std::uint32_t>(std::clamp<std::int64_t>(c_.fatSectors, 0, std::int64_t{0xFFFFFFFF}));

  // 1. The FAT pair, where the candidate says it begins.
  if (!BeginStage(kTextReadingFatParameters, 100)) return nullptr;
  // A copy is read only as far as the candidate's clusters need: a FAT
  // size beyond that (a damaged or hostile boot sector) costs no memory.
  const std::uint64_t halfBytes = c_.fileSystemType == kFsFat12 ? 3 : c_.fileSystemType == kFsFat16 ? 4 : 8;
  const std::uint64_t clusters = static_cast<std::uint64_t>(std::clamp<std::int64_t>(c_.clusterCount, 0, 0x0FFFFFF4));
  const std::uint32_t readSectors =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(fatSectors, (halfBytes * (clusters + 2) + 1023) / 1024));
  const std::uint64_t firstFat = start + c_.reservedSectors;
  std::unique_ptr<CFATTable> firstCopy, secondCopy;
  if (c_.evidence & kFatEvidenceUseFirstFat)
    firstCopy = LoadFATTable(device_, firstFat, c_.fileSystemType, readSectors);
  if (!firstCopy && (c_.evidence & kFatEvidenceUseSecondFat))
    secondCopy = LoadFATTable(device_, firstFat + fatSectors, c_.fileSystemType, readSectors);
  auto fat = std::make_unique<CTwoFATTable>(std::move(firstCopy), std::move(secondCopy));
  if (!Advance(55)) return nullptr;

  // 2. The builder over the candidate's layout; the root is read only when
  // a boot sector was seen.
  FatVolumeLayout layout;
  layout.fatType = c_.fileSystemType;
  layout.partitionStart = start;
  layout.sectorsPerCluster = static_cast<std::uint32_t>(spc);
  layout.dataStart = dataStart;
  layout.totalSectors = total;
  layout.fatSectors = fatSectors;
  layout.reservedSectors = c_.reservedSectors;
  if (c_.fileSystemType == kFsFat32) {
    layout.rootCluster = c_.root;
  } else {
    // The fixed root directory lies just before the data.
    layout.rootSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(c_.root, dataStart));
    layout.rootStart = dataStart - layout.rootSectors;
  }
  FATTreeBuilder builder(device_, callback_);
  builder.Setup(layout, std::move(fat), (c_.evidence & kBootFlags) != 0);
  FileSystemTreePtr root = builder.MakeRootNode(n_ + 1);
  builder.SetRootNode(root.get());
  if (!c_.volumeLabel.empty()) root->SetLabel(c_.volumeLabel);

  // The folder parts without "." found on the candidate's grid: where
  // folders whose chain is gone may go on.
  const auto first =
      std::lower_bound(dirSectors_.begin(), dirSectors_.end(), dataStart,
                       [](const CFATSearchController::DirSectorRecord& r, std::uint64_t s) { return r.sector < s; });
  const auto last =
      std::lower_bound(first, dirSectors_.end(), end,
                       [](const CFATSearchController::DirSectorRecord& r, std::uint64_t s) { return r.sector < s; });
  {
    std::vector<std::uint32_t> parts;
    for (auto it = first; it != last; ++it) {
      const std::uint64_t offset = it->sector - dataStart;
      if (it->dotCluster != -1 || offset % spc != 0 || offset / spc + 2 > 0x0FFFFFEF) continue;
      parts.push_back(static_cast<std::uint32_t>(offset / spc + 2));
    }
    builder.SetLostParts(std::move(parts));
  }

  // 3. The root directory and everything reachable from it.
  builder.WalkTree();
  if (builder.IsCancelled()) return nullptr;
  auto& directories = builder.DirectoryMap();
  directories[0] = root.get();

  // 4. Every directory found on the device whose "." entry names the
  // cluster its first sector begins.
  // The "LOST DIR" folder, made once, also holds the made-up folders until
  // they are linked (so that the tree owns every node at any time).
  CFileNode* lostDir = nullptr;
  {
    TreePtr made = MakeFolder(callback_ ? callback_->LoadText(kTextLostDir) : std::u16string(EnglishText(kTextLostDir)),
                              kLostDirStatus, 0, CFATFileProperties::kNoParentCluster);
    lostDir = made.get();
    root->AddChild(made.release());
  }
  if (!BeginStage(kTextBuildingFilesToDirectory, last - first)) return nullptr;
  for (auto it = first; it != last; ++it) {
    if (!Advance(1)) return nullptr;
    if (it->dotCluster < 2) continue;
    const std::uint64_t offset = it->sector - dataStart;
    if (offset % spc != 0 || static_cast<std::uint64_t>(it->dotCluster) != offset / spc + 2) continue;
    const std::uint32_t cluster = static_cast<std::uint32_t>(it->dotCluster);
    CFileNode* node = nullptr;
    const auto found = directories.find(cluster);
    if (found != directories.end()) {
      node = found->second;
    } else {
      TreePtr made = MakeUpDir(cluster, static_cast<std::uint32_t>(it->dotDotCluster));
      node = made.get();
      lostDir->AddChild(made.release());
      directories[cluster] = node;
    }
    builder.ReadDirectory(cluster, node, FATTreeBuilder::ReadMode::kSubdirectory);
    builder.WalkQueue();
    if (builder.IsCancelled()) return nullptr;
  }

  // 5. Folders without a parent go under the folder of their ".." cluster,
  // or under "LOST DIR".
  for (auto& [cluster, node] : directories) {
    (void)cluster;
    const CFATFileProperties* p = FatProperties(node);
    if (node->parent != lostDir || !p || p->GetParentCluster() == CFATFileProperties::kNoParentCluster) continue;
    const auto parent = directories.find(p->GetParentCluster());
    if (parent != directories.end() && !IsInSubtree(node, parent->second)) parent->second->AddChild(node);
  }

  // 6. Directory sectors without "." that begin a cluster nobody read.
  for (auto it = first; it != last && !builder.IsCancelled(); ++it) {
    if (it->dotCluster != -1) continue;
    const std::uint64_t offset = it->sector - dataStart;
    if (offset % spc != 0) continue;
    const std::uint64_t cluster64 = offset / spc + 2;
    if (cluster64 > 0x0FFFFFEF) continue;
    const std::uint32_t cluster = static_cast<std::uint32_t>(cluster64);
    if (builder.WasRead(cluster)) continue;
    TreePtr made = MakeUpDir(cluster, CFATFileProperties::kNoParentCluster);
    CFileNode* node = made.get();
    lostDir->AddChild(made.release());
    builder.ReadLostCluster(cluster, node);
  }
  builder.WalkQueue();
  if (builder.IsCancelled()) return nullptr;

  // 7. Deleted folders whose first cluster lost its high word.
  PairDeletedDirectories(root.get(), callback_);

  // 8. Deleted files written in turns, placed while the FAT is at hand.
  builder.PlaceDeletedFiles(root.get());
  if (callback_ && callback_->ResetProgress() == kBuildCancelled) return nullptr;
  builder.ReleaseFatTable();

  // 9. Carved files that no file of this tree covers.
  if (rawFiles_) {
    FileSystemTreePtr raw = BuildRawFileTree(&device_, rawFiles_, builder.ClusterUse(), callback_, false);
    if (raw) root->AddChild(raw.release());
  }
  if (callback_ && callback_->PollCancel() == kBuildCancelled) return nullptr;

  // 10.
  builder.TidyUp(root.get());
  return TreePtr(root.release());
}

}  // namespace

TreePtr CFATSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n,
                                            int reserved1, int reserved2, IDIRBuildCallback* callback) {
  (void)reserved1;
  (void)reserved2;
  auto* candidate = dynamic_cast<CFATSearchedPartitionInfo*>(partition);
  if (!candidate || !device) return nullptr;
  TreePtr result;
  // The build runs on a worker thread; this one waits for it.
  std::thread worker([&] {
    try {
      TreeBuild build(*candidate, *device, n, callback, dirSectors_, rawFiles_);
      result = build.Run();
    } catch (...) {
      result.reset();
    }
  });
  worker.join();
  return result;
}

}  // namespace tarnwick
