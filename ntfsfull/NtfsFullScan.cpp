#include "ntfsfull/NtfsFullScan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ntfsfull/NtfsEvidence.h"
#include "ntfsfull/NtfsFoundTree.h"
#include "ntfsfull/UpCaseTable.h"
#include "raw/FileTypeRegistry.h"
#include "scan/RawFileInfo.h"
#include "scan/ScanOptions.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsRunList.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

namespace {

// ---- limits ----
//
// Lists whose length follows the number of matching sectors stop taking
// entries at these sizes; the scan goes on. At the limits the scan holds
// about: 500000 $MFT locations (a run list each, ~150 bytes: ~75 MiB),
// 500000 $MFTMirr, $LogFile, $AttrDef and $UpCase records (~80 bytes each),
// 500000 data runs per kind (16 bytes), 4 Mi record runs (16 bytes,
// 64 MiB), 4 Mi file hints (24 bytes, 96 MiB), 2 Mi index blocks (32 bytes,
// 64 MiB), 1 Mi folder records (~100 bytes) and 256 Ki candidates (~200
// bytes, 50 MiB).
constexpr std::size_t kMaxListed = 500000;
constexpr std::size_t kMaxRecordRuns = std::size_t{1} << 22;
constexpr std::size_t kMaxFileHints = std::size_t{1} << 22;
constexpr std::size_t kMaxIndexBlocks = std::size_t{1} << 21;
constexpr std::size_t kMaxFolderRecords = std::size_t{1} << 20;
// Folder records kept per record number (several volumes, old and new, may
// each have a folder of one number; a real device has a handful).
constexpr std::size_t kMaxFolderRecordsPerNumber = 64;
constexpr std::size_t kMaxCandidates = std::size_t{1} << 18;
// $LogFile records of distinct place and cluster size that restart pages
// are matched with (each page is tried with every one of them).
constexpr std::size_t kMaxLogFileShapes = 256;
// Candidates kept without a look at their score, and the number above
// which candidates with folder index blocks as their only, unconfirmed
// evidence are dropped.
constexpr std::size_t kKeptWithoutScore = 1000;
constexpr std::size_t kMaxWeakCandidates = 49;
constexpr std::int64_t kMinScoreBeyondKept = 10;

constexpr std::size_t kSector = 512;
// Sectors of a 1024-byte file record.
constexpr std::int64_t kSectorsPerSmallRecord = 2;
constexpr std::size_t kPageSectors = 8;
// Sectors read at once within a chunk when a whole-chunk read fails.
constexpr std::uint64_t kReadPiece = 256;

bool StartsWith(const std::uint8_t* at, const char* magic) { return std::memcmp(at, magic, 4) == 0; }

// The cluster of a run list's VCN 0; -1 when it has none or it is sparse.
std::int64_t Vcn0Cluster(const NtfsRunList& runs) { return runs.VcnToLcn(0); }

// Data runs and derived cluster size of a system-file record.
struct SystemRecord {
  std::int64_t sector = 0;
  int e = 0;  // 0 when it cannot be derived
  NtfsRunList runs;
};

// Sorted runs of recorded sectors (ascending, non-overlapping).
struct SectorRun {
  std::int64_t first = 0;
  std::int64_t count = 0;
};
void AddSectors(std::vector<SectorRun>& runs, std::int64_t first, std::int64_t count) {
  if (!runs.empty()) {
    SectorRun& last = runs.back();
    const std::int64_t end = last.first + last.count;
    if (first >= last.first && first <= end) {
      last.count = std::max(end, first + count) - last.first;
      return;
    }
  }
  if (runs.size() < kMaxListed) runs.push_back({first, count});
}
// Sectors of runs inside [from, from + count).
std::int64_t CountSectorsIn(const std::vector<SectorRun>& runs, std::int64_t from, std::int64_t count) {
  const std::int64_t to = from + count;
  auto it = std::upper_bound(runs.begin(), runs.end(), from,
                             [](std::int64_t v, const SectorRun& r) { return v < r.first + r.count; });
  std::int64_t total = 0;
  for (; it != runs.end() && it->first < to; ++it)
    total += std::min(to, it->first + it->count) - std::max(from, it->first);
  return total;
}

// A record of a system file whose data the scan recorded, against a
// candidate: the record at sector expected (when >= 0), else the first one
// inside the candidate; the recorded sectors inside its runs placed on the
// candidate's clusters.
std::int64_t CountMatches(const std::vector<SystemRecord>& records, const std::vector<SectorRun>& data,
                          const CSearchedNTFSPartitionInfo& c, std::int64_t expected, std::int64_t& recordSector) {
  const SystemRecord* found = nullptr;
  for (const SystemRecord& r : records) {
    if (expected >= 0 ? r.sector == expected : r.sector >= c.firstSector && r.sector - c.firstSector < c.sectorCount) {
      found = &r;
      break;
    }
  }
  if (!found) return 0;
  recordSector = found->sector;
  const std::int64_t spc = c.sectorsPerCluster & 0xFF;
  std::int64_t matches = 0;
  for (const NtfsRun& run : found->runs.Runs()) {
    if (run.lcn < 0 || run.length <= 0) continue;
    const auto offset = CheckedMul(static_cast<std::uint64_t>(run.lcn), static_cast<std::uint64_t>(spc));
    const auto length = CheckedMul(static_cast<std::uint64_t>(run.length), static_cast<std::uint64_t>(spc));
    if (!offset || !length || *offset > INT64_MAX / 2 || *length > INT64_MAX / 2) continue;
    matches +=
        CountSectorsIn(data, c.firstSector + static_cast<std::int64_t>(*offset), static_cast<std::int64_t>(*length));
  }
  return matches;
}

// Sectors per cluster from an allocation: ceil(bytes / clusters / 512)
// rounded up to the next power of two; 0 above 128 or without clusters.
int DeriveClusterSize(std::int64_t bytes, std::int64_t clusters) {
  if (bytes <= 0 || clusters <= 0) return 0;
  const std::int64_t perCluster = (bytes + clusters - 1) / clusters;
  const std::int64_t sectors = (perCluster + 511) / 512;
  for (int e = 1; e <= 128; e *= 2)
    if (e >= sectors) return e;
  return 0;
}

// The common parent record number of the named entries of a folder's
// $INDEX_ROOT; -1 when they disagree, an entry has no name, or there is none.
std::int64_t IndexRootParent(ByteView record) {
  const auto root = FindAttribute(record, 0x90, 0);
  if (!root) return -1;
  const ByteView value = ResidentValue(root->bytes);
  const auto entriesOffset = value.le32(0x10);
  const auto entriesSize = value.le32(0x14);
  if (!entriesOffset || !entriesSize) return -1;
  std::uint64_t at = 0x10ull + *entriesOffset;
  const std::uint64_t end = 0x10ull + *entriesSize;
  std::int64_t parent = -1;
  while (at < end) {
    const auto length = value.le16(at + 8);
    const auto flags = value.le16(at + 12);
    if (!length || !flags || *length == 0) return -1;
    if (*flags & 0x02) break;
    if (*flags != 0x01) {
      const auto reference = value.le64(at + 16);
      const auto nameLength = value.u8(at + 16 + 0x40);
      if (!reference || !nameLength || *nameLength == 0) return -1;
      const auto number = static_cast<std::int64_t>(*reference & kReferenceRecordMask);
      if (parent != -1 && parent != number) return -1;
      parent = number;
    }
    at += *length;
  }
  return parent;
}

// The first non-resident $INDEX_ALLOCATION of a record.
std::optional<NtfsAttribute> FindIndexAllocation(ByteView record) {
  std::optional<NtfsAttribute> found;
  ForEachAttribute(record, [&](const NtfsAttribute& attr) {
    if (AttributeType(attr.bytes) == kAttrIndexAllocation && IsNonResident(attr.bytes)) {
      found = attr;
      return false;
    }
    return true;
  });
  return found;
}

// The first cluster of the unnamed non-resident $DATA of a record; -1
// without one.
std::int64_t FirstDataCluster(ByteView record) {
  std::int64_t cluster = -1;
  ForEachAttribute(record, [&](const NtfsAttribute& attr) {
    if (AttributeType(attr.bytes) != kAttrData || AttributeNameLength(attr.bytes) != 0) return true;
    if (!IsNonResident(attr.bytes)) return false;
    CNTFSFileRecordDataRunsAttribute runs;
    if (runs.Load(attr.bytes)) cluster = runs.GetRuns().VcnToLcn(0);
    return false;
  });
  return cluster;
}

SystemRecord MakeSystemRecord(const FileRecordView& view, std::int64_t sector) {
  SystemRecord r;
  r.sector = sector;
  CollectDataRuns(view.Bytes(), r.runs, false);
  r.e = DeriveSectorsPerCluster(view.Bytes());
  return r;
}

}  // namespace

// ---- state ----

struct CNTFSSearchController::State {
  using CandidatePtr = std::unique_ptr<CSearchedNTFSPartitionInfo>;
  using Key = std::pair<std::int64_t, int>;
  static Key KeyOf(const CSearchedNTFSPartitionInfo& c) { return {c.firstSector, c.sectorsPerCluster & 0xFF}; }

  struct IndexBlock {
    std::int64_t sector = 0;
    std::int64_t lsn = 0;
    std::int64_t vcn = 0;
  };
  struct FolderRecord {
    std::int64_t sector = 0;
    NtfsRunList runs;
    int e = 0;
  };
  struct FileHint {
    int type = 0;
    std::int64_t cluster = 0;
    std::int64_t sector = 0;
  };
  struct LogShape {
    std::int64_t cluster;
    int e;
    friend bool operator<(const LogShape& a, const LogShape& b) {
      return a.cluster != b.cluster ? a.cluster < b.cluster : a.e < b.e;
    }
  };

  IStorageDev* device = nullptr;
  std::uint64_t deviceSectors = 0;
  int chunkSectors = kFullScanChunkSectors;
  RawFileIterator* rawFiles = nullptr;
  bool searchBootSectors = true;
  bool readBitmapSize = true;
  int attachToMftStores = 1;
  int requireMftStore = 0;

  std::vector<std::uint8_t> buffer;
  std::multimap<Key, CandidatePtr> candidates;

  std::multimap<std::int64_t, IndexBlock> indexBlocks;      // by parent record number
  std::multimap<std::int64_t, FolderRecord> folderRecords;  // by the folder's record number
  std::set<std::int64_t> pairMftSectors;                    // $MFT sectors of the pairs kept
  std::size_t pairCount = 0;
  std::size_t mirrCount = 0;
  std::vector<SystemRecord> logFileRecords, attrDefRecords, upCaseRecords;
  std::set<LogShape> logShapes;
  std::vector<std::int64_t> restartPages;
  std::vector<SectorRun> logData, attrDefData, upCaseData;
  std::vector<FileHint> hints;
  NtfsScanMemory memory;  // $MFT locations and record runs, kept for the trees

  // $MFT tracker.
  std::optional<MftLocation> currentMft;
  std::optional<SystemRecord> currentMirr;
  std::int64_t currentMftSector = -1;  // M
  std::int64_t bitmapClusters = -1;

  // Parts cut by a chunk end: sector where they start, bytes so far.
  std::int64_t endOfLastChunk = -1;
  std::int64_t pendingRecordSector = -1;
  std::array<std::uint8_t, kLargestFileRecordBytes> pendingRecord{};
  std::size_t pendingRecordBytes = 0;  // the record's size
  std::size_t pendingRecordHave = 0;   // bytes of it the last chunk held
  std::int64_t pendingIndexSector = -1;
  std::vector<std::uint8_t> pendingIndex;
  std::int64_t pendingLogSector = -1;
  std::vector<std::uint8_t> pendingLog;

  // ---- candidate set ----
  bool Insert(CandidatePtr c) {
    if (!c || candidates.size() >= kMaxCandidates) return false;
    const Key key = KeyOf(*c);
    candidates.emplace(key, std::move(c));
    return true;
  }
  // Every candidate equal to c loses remove and gains add; one left with no
  // flag leaves the set. True when any equal candidate existed.
  template <typename Complete>
  bool Merge(const CSearchedNTFSPartitionInfo& c, int add, int remove, Complete complete) {
    auto [from, to] = candidates.equal_range(KeyOf(c));
    const bool any = from != to;
    for (auto it = from; it != to;) {
      CSearchedNTFSPartitionInfo& e = *it->second;
      e.evidence = (e.evidence & ~remove) | add;
      complete(e);
      if (e.evidence == 0)
        it = candidates.erase(it);
      else
        ++it;
    }
    return any;
  }
  bool Merge(const CSearchedNTFSPartitionInfo& c, int add, int remove) {
    return Merge(c, add, remove, [](CSearchedNTFSPartitionInfo&) {});
  }
  void MergeOrInsert(CandidatePtr c) {
    if (!c) return;
    if (!Merge(*c, c->evidence, 0)) Insert(std::move(c));
  }

  // ---- per sector ----
  void HandleBootSector(ByteView sector, std::int64_t i);
  void HandleRestartPage(std::int64_t p);
  void HandleIndexBlock(ByteView bytes, std::int64_t i);
  void AddIndexEvidence(std::int64_t blockSector, std::int64_t vcn, const FolderRecord& folder);
  bool HandleFileRecord(ByteView bytes, std::int64_t i);
  void TrackMft(const FileRecordView& view, std::int64_t s, std::int64_t sectorsPerRecord = kSectorsPerSmallRecord);
  void FlushMft();
  void CandidatesFromMftAlone();
  void Complete(CSearchedNTFSPartitionInfo& c, std::int64_t mftSector, int e) const;
  void MakeFolderRecord(const FileRecordView& view, std::int64_t i);
  void LogFileRecord(SystemRecord record);
  void AddRecordRun(std::int64_t i, bool startNew, int sectorsPerRecord);
  void CompareBuiltIns(const std::uint8_t* sector, std::int64_t i);
  void ScanLogPages(const std::uint8_t* chunk, std::int64_t first, std::int64_t count);
  void ReadChunk(std::uint64_t first, std::uint64_t count);
  void FreeSearchState();
};

// ---- boot sectors ----

void CNTFSSearchController::State::HandleBootSector(ByteView sector, std::int64_t i) {
  const NtfsBootSector boot(sector);
  // All 64 bits of the total-sector count: a volume of 2 TiB or more does
  // not fit in its low half. A count past any disk is cut to the device below.
  const std::uint64_t total = std::min<std::uint64_t>(boot.TotalSectors(), INT64_MAX);
  const int e = static_cast<int>(boot.SectorsPerCluster());
  const auto serial = static_cast<std::int64_t>(boot.VolumeSerial());
  const auto sizes = [&](CSearchedNTFSPartitionInfo& c, std::int64_t start) -> bool {
    if (static_cast<std::uint64_t>(start) >= deviceSectors) return false;
    const std::uint64_t length = std::min(total, deviceSectors - static_cast<std::uint64_t>(start));
    if (length <= 7) return false;
    c.clusterCount = static_cast<std::int64_t>(length / static_cast<std::uint64_t>(e));
    c.sectorCount = c.clusterCount * e;
    return true;
  };
  const auto make = [&](std::int64_t start, int flag) -> CandidatePtr {
    auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
    c->fileSystemType = kFsNtfs;
    c->sectorsPerCluster = e;
    c->firstSector = start;
    c->evidence = flag;
    c->volumeSerial = serial;
    if (!sizes(*c, start)) return nullptr;
    return c;
  };

  // 1. As the backup at the end of a volume of T sectors.
  const std::int64_t s = i - static_cast<std::int64_t>(total);
  if (total <= static_cast<std::uint64_t>(i)) {
    if (CandidatePtr b = make(s, kNtfsEvidenceBackupBoot)) {
      // 2.
      bool confirmed = false;
      auto [from, to] = candidates.equal_range(KeyOf(*b));
      for (auto it = from; it != to; ++it) {
        CSearchedNTFSPartitionInfo& c = *it->second;
        c.evidence |= kNtfsEvidenceBackupBoot;
        if ((c.sectorCount == b->sectorCount && c.volumeSerial == serial) || (c.evidence & kNtfsEvidenceBootSector))
          confirmed = true;
      }
      if (confirmed) {
        // The primary was seen: the hypothesis that it was itself a backup
        // goes.
        if (s >= static_cast<std::int64_t>(total)) {
          b->firstSector = s - static_cast<std::int64_t>(total);
          Merge(*b, 0, kNtfsEvidenceBackupBoot);
        }
        return;
      }
      // 3.
      for (auto it = from; it != to; ++it)
        if (it->second->sectorCount == 0) {
          it->second->sectorCount = b->sectorCount;
          it->second->clusterCount = b->clusterCount;
        }
      Insert(std::move(b));
    }
  }
  // 4. As the boot sector at the start of a volume.
  Insert(make(i, kNtfsEvidenceBootSector));
}

// ---- $LogFile restart pages ----

void CNTFSSearchController::State::HandleRestartPage(std::int64_t p) {
  const bool follows = !restartPages.empty() && restartPages.back() == p - static_cast<std::int64_t>(kPageSectors);
  for (const LogShape& shape : logShapes) {
    if (follows) {
      if (auto first = MakeNtfsCandidate(p - 8, shape.cluster, shape.e, kNtfsEvidenceRestartPage2, deviceSectors))
        Merge(*first, kNtfsEvidenceRestartPage2, 0);
      if (auto second = MakeNtfsCandidate(p, shape.cluster, shape.e, 0, deviceSectors))
        Merge(*second, 0, kNtfsEvidenceRestartPage1);
    } else {
      MergeOrInsert(MakeNtfsCandidate(p, shape.cluster, shape.e, kNtfsEvidenceRestartPage1, deviceSectors));
      if (p != 8)
        MergeOrInsert(MakeNtfsCandidate(p - 8, shape.cluster, shape.e, kNtfsEvidenceRestartPage2, deviceSectors));
    }
  }
  if (restartPages.size() < kMaxListed) restartPages.push_back(p);
}

void CNTFSSearchController::State::LogFileRecord(SystemRecord record) {
  if (logFileRecords.size() >= kMaxListed) return;
  const std::int64_t cluster = Vcn0Cluster(record.runs);
  if (cluster >= 0 && record.e > 0) {
    const LogShape shape{cluster, record.e};
    if (!logShapes.contains(shape) && logShapes.size() < kMaxLogFileShapes) {
      logShapes.insert(shape);
      for (std::size_t k = 0; k < restartPages.size(); ++k) {
        const std::int64_t p = restartPages[k];
        if (k + 1 < restartPages.size() && restartPages[k + 1] == p + static_cast<std::int64_t>(kPageSectors)) {
          MergeOrInsert(MakeNtfsCandidate(p, cluster, record.e, kNtfsEvidenceRestartPage1 | kNtfsEvidenceRestartPage2,
                                          deviceSectors));
          ++k;
        } else {
          MergeOrInsert(MakeNtfsCandidate(p, cluster, record.e, kNtfsEvidenceRestartPage1, deviceSectors));
          if (p != 8)
            MergeOrInsert(MakeNtfsCandidate(p - 8, cluster, record.e, kNtfsEvidenceRestartPage2, deviceSectors));
        }
      }
    }
  }
  logFileRecords.push_back(std::move(record));
}

// ---- folder index blocks ----

void CNTFSSearchController::State::AddIndexEvidence(std::int64_t blockSector, std::int64_t vcn,
                                                    const FolderRecord& folder) {
  const std::int64_t cluster = folder.runs.VcnToLcn(vcn);
  if (cluster < 0) return;
  CandidatePtr c = MakeNtfsCandidate(blockSector, cluster, folder.e, kNtfsEvidenceIndexBlocks, deviceSectors);
  if (!c) return;
  auto [from, to] = candidates.equal_range(KeyOf(*c));
  if (from == to) {
    Insert(std::move(c));
    return;
  }
  for (auto it = from; it != to; ++it) {
    it->second->evidence |= kNtfsEvidenceIndexBlocks;
    ++it->second->indexMatches;
  }
}

void CNTFSSearchController::State::HandleIndexBlock(ByteView bytes, std::int64_t i) {
  const std::optional<NtfsIndexBlockInfo> block = TestNtfsIndexBlock(bytes);
  if (!block || block->parent == kRootRecord) return;
  auto [from, to] = folderRecords.equal_range(block->parent);
  for (auto it = from; it != to; ++it) AddIndexEvidence(i, block->vcn, it->second);
  if (indexBlocks.size() < kMaxIndexBlocks) indexBlocks.emplace(block->parent, IndexBlock{i, block->lsn, block->vcn});
}

void CNTFSSearchController::State::MakeFolderRecord(const FileRecordView& view, std::int64_t i) {
  const ByteView record = view.Bytes();
  std::int64_t number = IndexRootParent(record);
  if (number < 0) number = view.RecordNumber();
  if (number < 0 || number == kRootRecord) return;
  const auto allocation = FindIndexAllocation(record);
  if (!allocation) return;
  CNTFSFileRecordDataRunsAttribute runs;
  const auto header = ParseNonResident(allocation->bytes);
  if (!header || !runs.Load(allocation->bytes)) return;
  const int e = DeriveClusterSize(header->initializedSize, runs.GetRuns().TotalClusters());
  if (e == 0) return;
  if (folderRecords.size() >= kMaxFolderRecords || folderRecords.count(number) >= kMaxFolderRecordsPerNumber) return;
  const auto it = folderRecords.emplace(number, FolderRecord{i, runs.GetRuns(), e});
  auto [from, to] = indexBlocks.equal_range(number);
  for (auto b = from; b != to; ++b) AddIndexEvidence(b->second.sector, b->second.vcn, it->second);
}

// ---- file records ----

void CNTFSSearchController::State::AddRecordRun(std::int64_t i, bool startNew, int sectorsPerRecord) {
  std::vector<NtfsRecordRun>& runs = memory.recordRuns;
  if (!startNew && !runs.empty()) {
    NtfsRecordRun& last = runs.back();
    if (last.sectorsPerRecord == sectorsPerRecord && last.firstSector + sectorsPerRecord * last.count == i) {
      ++last.count;
      return;
    }
  }
  if (runs.size() < kMaxRecordRuns) runs.push_back({i, 1, sectorsPerRecord});
}

bool CNTFSSearchController::State::HandleFileRecord(ByteView bytes, std::int64_t i) {
  const FileRecordView view(bytes);
  const int spr = static_cast<int>(bytes.size() / kSector);
  TrackMft(view, i, spr);
  if (!view.IsValid()) return false;
  const ByteView record = view.Bytes();
  if (view.IsDirectory() && !view.IsExtension() && FindIndexAllocation(record)) {
    MakeFolderRecord(view, i);
    AddRecordRun(i, true, spr);
  } else if (IsSystemFile(record, u"$LogFile")) {
    LogFileRecord(MakeSystemRecord(view, i));
  } else if (IsSystemFile(record, u"$AttrDef")) {
    if (attrDefRecords.size() < kMaxListed) attrDefRecords.push_back(MakeSystemRecord(view, i));
  } else if (IsSystemFile(record, u"$UpCase")) {
    if (upCaseRecords.size() < kMaxListed) upCaseRecords.push_back(MakeSystemRecord(view, i));
  } else {
    if (view.IsExtension()) return true;
    if (memory.mftRecords.size() >= kMaxListed && IsSystemFile(record, u"$MFT")) return true;
    if (mirrCount >= kMaxListed && IsSystemFile(record, u"$MFTMirr")) return true;
    if (logFileRecords.size() >= kMaxListed) return true;
    AddRecordRun(i, false, spr);
    if (rawFiles && hints.size() < kMaxFileHints) {
      const std::optional<FileNameValue> name = FindFileName(record, 0);
      if (name && !name->name.empty()) {
        const std::int64_t cluster = FirstDataCluster(record);
        const FileTypeEntry* type = cluster >= 0 ? FindFileTypeOfName(name->name) : nullptr;
        if (type) hints.push_back({type->type, cluster, i});
      }
    }
  }
  return true;
}

// ---- the $MFT tracker ----

void CNTFSSearchController::State::Complete(CSearchedNTFSPartitionInfo& c, std::int64_t mftSector, int e) const {
  if (c.mftRecordSector < 0) {
    c.mftRecordSector = mftSector;
    // The candidate's records are as large as the $MFT record that placed it.
    if (currentMft) c.sectorsPerRecord = currentMft->sectorsPerRecord;
  }
  if (bitmapClusters >= 0) {
    if (!(c.evidence & kNtfsEvidenceBootSector)) {
      c.clusterCount = std::min(c.clusterCount, bitmapClusters);
      c.sectorCount = c.clusterCount * (c.sectorsPerCluster & 0xFF);
    }
    const auto sectors = CheckedMul(static_cast<std::uint64_t>(bitmapClusters), static_cast<std::uint64_t>(e));
    if (sectors && *sectors <= INT64_MAX) c.bitmapSectors = static_cast<std::int64_t>(*sectors);
  }
}

void CNTFSSearchController::State::CandidatesFromMftAlone() {
  const MftLocation& mft = *currentMft;
  const std::int64_t m = currentMftSector;
  const int e = mft.sectorsPerCluster;
  CandidatePtr c = MakeNtfsCandidate(m, Vcn0Cluster(mft.runs), e, kNtfsEvidenceMftRecord, deviceSectors);
  if (!c) return;
  Complete(*c, m, e);
  const bool merged = Merge(*c, kNtfsEvidenceMftRecord, 0, [&](CSearchedNTFSPartitionInfo& x) { Complete(x, m, e); });
  if (!merged) Insert(std::move(c));
}

void CNTFSSearchController::State::FlushMft() {
  if (currentMft && !currentMirr) {
    CandidatesFromMftAlone();
  } else if (currentMft && currentMirr) {
    const MftLocation& mft = *currentMft;
    const std::int64_t m = currentMftSector;
    const int e = mft.sectorsPerCluster;
    CandidatePtr mirror =
        MakeNtfsCandidate(m, Vcn0Cluster(currentMirr->runs), e, kNtfsEvidenceMftMirrRecord, deviceSectors);
    if (!mirror) {
      CandidatesFromMftAlone();
    } else {
      Complete(*mirror, m, e);
      const std::int64_t mftCluster = Vcn0Cluster(mft.runs);
      const auto offset =
          CheckedMul(static_cast<std::uint64_t>(std::max<std::int64_t>(mftCluster, 0)), static_cast<std::uint64_t>(e));
      const std::int64_t predicted = mftCluster >= 0 && offset && *offset <= INT64_MAX / 2
                                         ? mirror->firstSector + static_cast<std::int64_t>(*offset)
                                         : -1;
      if (predicted >= 0 && pairMftSectors.contains(predicted)) {
        Merge(*mirror, kNtfsEvidenceMftPairAgrees, kNtfsEvidenceMftRecord);
      } else if (!Merge(*mirror, kNtfsEvidenceMftMirrRecord, 0,
                        [&](CSearchedNTFSPartitionInfo& x) { Complete(x, m, e); })) {
        CandidatesFromMftAlone();
      }
    }
    if (pairCount < kMaxListed) {
      pairMftSectors.insert(m);
      ++pairCount;
    }
  }
  currentMft.reset();
  currentMirr.reset();
  currentMftSector = -1;
  bitmapClusters = -1;
}

void CNTFSSearchController::State::TrackMft(const FileRecordView& view, std::int64_t s, std::int64_t sectorsPerRecord) {
  // Records of the $MFT being followed are as large as its own.
  const std::int64_t spr = currentMft ? currentMft->sectorsPerRecord : sectorsPerRecord;
  const bool near = currentMft && s >= currentMftSector && s <= currentMftSector + 8 * spr;
  // 1. A later sector of a record.
  if (!view.IsValid() && near && (s - currentMftSector) % spr != 0) return;
  // 2. Anything but the next system record of this $MFT ends it.
  bool continues = false;
  if (view.IsValid() && near && (s - currentMftSector) % spr == 0 && sectorsPerRecord == spr) {
    const int row = GetSystemFileNumber(view.Bytes());
    continues =
        row >= 0 && kSystemFileTable[static_cast<std::size_t>(row)].recordNumber == (s - currentMftSector) / spr;
  }
  if (!continues) FlushMft();
  if (!view.IsValid()) return;
  const ByteView record = view.Bytes();
  if (IsSystemFile(record, u"$MFT")) {
    // 3.
    currentMftSector = s;
    if (memory.mftRecords.size() >= kMaxListed) return;
    MftLocation location;
    location.recordSector = s;
    location.sectorsPerRecord = static_cast<int>(sectorsPerRecord);
    location.sectorsPerCluster = DeriveSectorsPerCluster(record);
    CollectDataRuns(record, location.runs, false);
    location.runs.SortByVcn();
    if (location.sectorsPerCluster == 0 || location.runs.Empty() || Vcn0Cluster(location.runs) < 0) {
      FlushMft();
      return;
    }
    memory.mftRecords.push_back(location);
    memory.mirrorClusters.push_back(-1);
    currentMft = std::move(location);
  } else if (!IsSystemFile(record, u"$MFTMirr")) {
    // 4.
    if (readBitmapSize && currentMft && IsSystemFile(record, u"$Bitmap")) {
      NtfsRunList runs;
      const CollectedDataRuns collected = CollectDataRuns(record, runs, false);
      if (collected.any && !runs.Empty() && collected.dataSize && *collected.dataSize >= 0 &&
          *collected.dataSize <= INT64_MAX / 8)
        bitmapClusters = *collected.dataSize * 8;
    }
  } else {
    // 5.
    if (mirrCount >= kMaxListed) {
      FlushMft();
      return;
    }
    ++mirrCount;
    currentMirr = MakeSystemRecord(view, s);
    if (currentMft && !memory.mirrorClusters.empty()) memory.mirrorClusters.back() = Vcn0Cluster(currentMirr->runs);
  }
}

// ---- $AttrDef, $UpCase and log pages ----

void CNTFSSearchController::State::CompareBuiltIns(const std::uint8_t* sector, std::int64_t i) {
  for (std::size_t k = 0; k < kAttrDefImageSectors; ++k) {
    if (std::memcmp(sector, BuiltInAttrDefSector(k).data(), kSector) == 0) {
      AddSectors(attrDefData, i, 1);
      break;
    }
  }
  const ByteView upCase = BuiltInUpCaseSector(sector[1]);
  if (std::memcmp(sector, upCase.data(), kSector) == 0) AddSectors(upCaseData, i, 1);
}

void CNTFSSearchController::State::ScanLogPages(const std::uint8_t* chunk, std::int64_t first, std::int64_t count) {
  std::int64_t k = 0;
  while (k < count) {
    const std::uint8_t* at = chunk + static_cast<std::size_t>(k) * kSector;
    if (!StartsWith(at, "RCRD")) {
      ++k;
      continue;
    }
    if (k + static_cast<std::int64_t>(kPageSectors) > count) {
      pendingLogSector = first + k;
      pendingLog.assign(at, chunk + static_cast<std::size_t>(count) * kSector);
      return;
    }
    if (IsNtfsLogPage(ByteView(at, kNtfsLogPageBytes))) {
      AddSectors(logData, first + k, static_cast<std::int64_t>(kPageSectors));
      k += static_cast<std::int64_t>(kPageSectors);
    } else {
      ++k;
    }
  }
}

void CNTFSSearchController::State::ReadChunk(std::uint64_t first, std::uint64_t count) {
  std::uint8_t* data = buffer.data();
  if (device->ReadSectors(data, first, count)) return;
  // A failed read is read again in pieces; what still fails counts as
  // unreadable (zeros).
  for (std::uint64_t k = 0; k < count; k += kReadPiece) {
    const std::uint64_t piece = std::min(kReadPiece, count - k);
    std::uint8_t* at = data + k * kSector;
    if (!device->ReadSectors(at, first + k, piece)) std::memset(at, 0, piece * kSector);
  }
}

void CNTFSSearchController::State::FreeSearchState() {
  buffer.clear();
  buffer.shrink_to_fit();
  indexBlocks.clear();
  folderRecords.clear();
  pairMftSectors.clear();
  logFileRecords.clear();
  attrDefRecords.clear();
  upCaseRecords.clear();
  logShapes.clear();
  restartPages.clear();
  logData.clear();
  attrDefData.clear();
  upCaseData.clear();
  hints.clear();
  hints.shrink_to_fit();
  currentMft.reset();
  currentMirr.reset();
  pendingIndex.clear();
  pendingLog.clear();
  pendingRecordSector = pendingIndexSector = pendingLogSector = -1;
}

// ---- the controller ----

CNTFSSearchController::CNTFSSearchController() : state_(std::make_unique<State>()) {}
CNTFSSearchController::~CNTFSSearchController() = default;

void CNTFSSearchController::SetDevice(IStorageDev* device) {
  state_->device = device;
  state_->deviceSectors = device ? device->GetSectorCount() : 0;
}

void CNTFSSearchController::SetChunkSectors(int sectors) { state_->chunkSectors = sectors > 0 ? sectors : 1; }

void CNTFSSearchController::SetRawFileIterator(RawFileIterator* iterator) { state_->rawFiles = iterator; }

void CNTFSSearchController::BeginSearch() {
  State& s = *state_;
  const ScanOptions& options = GetScanOptions();
  s.searchBootSectors = options.searchBootSectors != 0;
  s.readBitmapSize = options.readBitmapSize != 0;
  s.attachToMftStores = options.attachToMftStores;
  s.requireMftStore = options.requireMftStore;
  s.FreeSearchState();
  s.candidates.clear();
  s.memory = NtfsScanMemory();
  s.pairCount = s.mirrCount = 0;
  s.endOfLastChunk = -1;
  try {
    s.buffer.assign(static_cast<std::size_t>(s.chunkSectors) * kSector + 8192, 0);
  } catch (const std::bad_alloc&) {
    s.buffer.clear();
  }
}

bool CNTFSSearchController::SearchChunk(std::uint64_t firstSector, std::uint64_t sectorCount, ScanCounters& counters) {
  State& s = *state_;
  if (!s.device || sectorCount == 0) return true;
  const std::uint64_t capacity = s.buffer.size() / kSector;
  if (sectorCount > capacity || firstSector > static_cast<std::uint64_t>(INT64_MAX / 2)) return true;
  s.ReadChunk(firstSector, sectorCount);
  const std::uint8_t* chunk = s.buffer.data();
  const auto first = static_cast<std::int64_t>(firstSector);
  const auto count = static_cast<std::int64_t>(sectorCount);
  const bool continues = s.endOfLastChunk == first;
  std::int64_t bootRecords = 0;
  std::int64_t fileRecords = 0;

  // Parts of structures cut by the last chunk's end, completed from this one.
  if (s.pendingRecordSector >= 0) {
    const std::size_t need = s.pendingRecordBytes - s.pendingRecordHave;
    if (continues && need <= static_cast<std::size_t>(count) * kSector) {
      std::memcpy(s.pendingRecord.data() + s.pendingRecordHave, chunk, need);
      if (s.HandleFileRecord(ByteView(s.pendingRecord.data(), s.pendingRecordBytes), s.pendingRecordSector))
        ++fileRecords;
    }
    s.pendingRecordSector = -1;
  }
  if (s.pendingIndexSector >= 0) {
    if (continues) {
      const std::size_t have = s.pendingIndex.size();
      const std::size_t need =
          std::min<std::size_t>(kNtfsIndexBlockBytes - have, static_cast<std::size_t>(count) * kSector);
      s.pendingIndex.insert(s.pendingIndex.end(), chunk, chunk + need);
      s.HandleIndexBlock(ByteView(s.pendingIndex.data(), s.pendingIndex.size()), s.pendingIndexSector);
    }
    s.pendingIndexSector = -1;
    s.pendingIndex.clear();
  }
  if (s.pendingLogSector >= 0) {
    if (continues) {
      const std::size_t have = s.pendingLog.size();
      const std::size_t need =
          std::min<std::size_t>(kNtfsLogPageBytes - have, static_cast<std::size_t>(count) * kSector);
      s.pendingLog.insert(s.pendingLog.end(), chunk, chunk + need);
      if (IsNtfsLogPage(ByteView(s.pendingLog.data(), s.pendingLog.size())))
        AddSectors(s.logData, s.pendingLogSector, static_cast<std::int64_t>(kPageSectors));
    }
    s.pendingLogSector = -1;
    s.pendingLog.clear();
  }

  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t i = first + k;
    const std::uint8_t* at = chunk + static_cast<std::size_t>(k) * kSector;
    const std::int64_t w = std::min<std::int64_t>(16, count - k);
    const ByteView available(at, static_cast<std::size_t>(w) * kSector);
    // 1.-3.
    if (IsNtfsBootSector(ByteView(at, kSector))) {
      if (s.searchBootSectors) {
        s.HandleBootSector(ByteView(at, kSector), i);
        ++bootRecords;
      }
    } else if (StartsWith(at, "RSTR")) {
      if (IsNtfsRestartPage(available)) s.HandleRestartPage(i);
    } else if (StartsWith(at, "INDX")) {
      if (count - k >= 8) {
        s.HandleIndexBlock(ByteView(at, kNtfsIndexBlockBytes), i);
      } else {
        s.pendingIndexSector = i;
        s.pendingIndex.assign(at, chunk + static_cast<std::size_t>(count) * kSector);
      }
    }
    // 4.
    if (StartsWith(at, "FILE")) {
      // 1024 bytes, or what the record's header says (4096 on volumes of
      // 4 KiB sectors).
      const std::size_t bytes = FileRecordBytesOf(ByteView(at, kSector));
      if (static_cast<std::size_t>(w) * kSector < bytes) {
        s.pendingRecordSector = i;
        s.pendingRecordBytes = bytes;
        s.pendingRecordHave = static_cast<std::size_t>(w) * kSector;
        std::memcpy(s.pendingRecord.data(), at, s.pendingRecordHave);
      } else if (s.HandleFileRecord(ByteView(at, bytes), i)) {
        ++fileRecords;
      }
    } else {
      s.TrackMft(FileRecordView(), i);
    }
    // 5.
    s.CompareBuiltIns(at, i);
  }
  s.ScanLogPages(chunk, first, count);
  s.endOfLastChunk = first + count;
  counters.At(kCounterNtfsBootRecords) += bootRecords;
  counters.At(kCounterNtfsFileRecords) += fileRecords;
  return true;
}

void CNTFSSearchController::EndSearch() {
  State& s = *state_;
  // An $MFT still open at the end of the device is judged as any other.
  s.FlushMft();
  const std::size_t n = s.candidates.size();
  RawFileSet* raw = RawFileSetOf(s.rawFiles);
  std::size_t i = 0;
  for (auto it = s.candidates.begin(); it != s.candidates.end(); ++i) {
    CSearchedNTFSPartitionInfo& c = *it->second;
    // a.
    const std::int64_t m = c.mftRecordSector;
    // The system records at their places in the $MFT: $LogFile 2,
    // $AttrDef 4, $UpCase 10.
    const std::int64_t spr = std::clamp(c.sectorsPerRecord, 2, 8);
    c.attrDefMatches =
        CountMatches(s.attrDefRecords, s.attrDefData, c, m >= 0 ? m + 4 * spr : -1, c.attrDefRecordSector);
    c.upCaseMatches = CountMatches(s.upCaseRecords, s.upCaseData, c, m >= 0 ? m + 10 * spr : -1, c.upCaseRecordSector);
    c.logFileMatches = CountMatches(s.logFileRecords, s.logData, c, m >= 0 ? m + 2 * spr : -1, c.logFileRecordSector);
    // b.
    if (m >= 0) {
      c.attachToMftStores = s.attachToMftStores;
      c.requireMftStore = s.requireMftStore;
    }
    // c.
    c.score = NtfsCandidateScore(c);
    // d.
    if (n > kKeptWithoutScore && i >= kKeptWithoutScore && c.score <= kMinScoreBeyondKept) {
      it = s.candidates.erase(it);
      continue;
    }
    c.originalFirstSector = c.firstSector;
    if (raw) {
      const std::int64_t spc = c.sectorsPerCluster & 0xFF;
      for (const State::FileHint& hint : s.hints) {
        if (hint.sector < c.firstSector || hint.sector - c.firstSector >= c.sectorCount) continue;
        const auto offset = CheckedMul(static_cast<std::uint64_t>(hint.cluster), static_cast<std::uint64_t>(spc));
        if (!offset || *offset >= static_cast<std::uint64_t>(c.sectorCount)) continue;
        const CRawFileInfo* file = FindRawFile(*raw, static_cast<std::uint64_t>(c.firstSector) + *offset);
        if (file && file->type == hint.type) ++c.rawFileMatches;
      }
    }
    ++it;
  }
  // 2.
  if (s.candidates.size() > kMaxWeakCandidates)
    std::erase_if(s.candidates, [](const auto& entry) {
      const CSearchedNTFSPartitionInfo& c = *entry.second;
      return c.evidence == kNtfsEvidenceIndexBlocks && c.indexMatches == 0 && c.rawFileMatches == 0;
    });
  // 3.
  s.FreeSearchState();
}

void CNTFSSearchController::GetFoundPartitions(PartitionCandidateList& out) {
  for (auto& entry : state_->candidates) out.push_back(std::move(entry.second));
  state_->candidates.clear();
}

TreePtr CNTFSSearchController::BuildFileTree(CSearchedPartitionInfo* partition, IStorageDev* device, int n,
                                             int reserved1, int reserved2, IDIRBuildCallback* callback) {
  (void)reserved1;
  (void)reserved2;
  auto* candidate = dynamic_cast<CSearchedNTFSPartitionInfo*>(partition);
  if (!candidate || !device) return nullptr;
  TreePtr result;
  // The build runs on a worker thread; this one waits for it.
  std::thread worker([&] {
    try {
      result = BuildFoundNtfsTree(*candidate, *device, n, callback, state_->rawFiles, state_->memory);
    } catch (...) {
      result.reset();
    }
  });
  worker.join();
  return result;
}

}  // namespace tarnwick
