#include "ntfsfull/NtfsFoundTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "core/Text.h"
#include "core/Texts.h"
#include "raw/RawTree.h"
#include "scan/ClusterUseBitMap.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileSystemType.h"
#include "scan/SearchedPartitionInfo.h"
#include "scan/ntfs/NtfsFileProperties.h"
#include "scan/ntfs/NtfsFileRecord.h"
#include "scan/ntfs/NtfsRecord.h"
#include "scan/ntfs/NtfsTreeBuilder.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::size_t kSector = 512;
// A window of file records spans at most this many sectors (64 KiB).
constexpr std::int64_t kWindowSectors = 128;
// Pending record infos are searched for duplicates whenever this many more
// have gathered.
constexpr std::size_t kDuplicateBatch = 199999;
// A file record of a file larger than this without any extent list is not
// kept (its data cannot be found).
constexpr std::int64_t kMaxSizeWithoutExtents = 900;
// Record infos kept by one build (about 300 bytes each with their
// properties: ~1.2 GiB at the limit, which only a device full of file
// records reaches); records past it are not read.
constexpr std::size_t kMaxRecordInfos = std::size_t{1} << 22;
constexpr std::size_t kMaxShownLabel = 64;
constexpr std::size_t kLabelCapacity = 99;

std::u16string FormatNumbered(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return Widen(text);
}

// One $MFT record seen by the scan that fits the candidate.
struct RecordStore {
  const MftLocation* mft = nullptr;
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> infos;
  TreePtr root{new CFileNode()};
};

struct PendingInfo {
  std::unique_ptr<CCommonFileRecordInfo> info;
  int list = -1;  // store index; -1 for the loose list
};

// Extents order: none first; two empty files (size 0) are equal; else run
// by run, by start and then by length.
int CompareExtents(const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) {
  const IDataRunList* ra = a.properties->GetDataRunList();
  const IDataRunList* rb = b.properties->GetDataRunList();
  if (!ra || !rb) return (ra ? 1 : 0) - (rb ? 1 : 0);
  if (a.properties->GetSize() == 0 && b.properties->GetSize() == 0) return 0;
  const std::vector<DataRun>& x = ra->Runs();
  const std::vector<DataRun>& y = rb->Runs();
  for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
    if (x[k].start != y[k].start) return x[k].start < y[k].start ? -1 : 1;
    if (x[k].length != y[k].length) return x[k].length < y[k].length ? -1 : 1;
  }
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return 0;
}

int CompareInfos(const CCommonFileRecordInfo& a, const CCommonFileRecordInfo& b) {
  if (a.recordNumber != b.recordNumber) return a.recordNumber < b.recordNumber ? -1 : 1;
  const std::u16string_view na(a.properties->GetName(), static_cast<std::size_t>(a.properties->GetNameLength()));
  const std::u16string_view nb(b.properties->GetName(), static_cast<std::size_t>(b.properties->GetNameLength()));
  if (const int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
  if (a.parent != b.parent) return a.parent < b.parent ? -1 : 1;
  if (a.isDirectory != b.isDirectory) return a.isDirectory ? -1 : 1;
  return CompareExtents(a, b);
}

class FoundNtfsTreeBuilder {
 public:
  FoundNtfsTreeBuilder(const CSearchedNTFSPartitionInfo& candidate, IStorageDev& device, int n,
                       IDIRBuildCallback* callback, RawFileIterator* rawFiles, const NtfsScanMemory& memory)
      : c_(candidate),
        device_(device),
        n_(n),
        callback_(callback),
        rawFiles_(rawFiles),
        memory_(memory),
        first_(candidate.firstSector),
        e_(candidate.sectorsPerCluster & 0xFF),
        sectors_(candidate.sectorCount) {}

  TreePtr Run();

 private:
  struct Window {
    std::int64_t start = 0;
    std::int64_t sectors = 0;
  };
  std::u16string Text(int id) const { return callback_ ? callback_->LoadText(id) : std::u16string(EnglishText(id)); }
  bool Cancelled(int answer) const { return answer == kBuildCancelled; }
  bool Inside(std::int64_t sector) const { return sector >= first_ && sector - first_ < sectors_; }
  void MakeStores();
  template <typename Visit>
  void ForEachWindow(Visit visit) const;
  void ReadWindow(const Window& window);
  void ReadRecord(ByteView bytes, std::int64_t sector);
  void RemoveDuplicates();
  void MergePending();
  std::u16string ReadLabel() const;

  const CSearchedNTFSPartitionInfo& c_;
  IStorageDev& device_;
  int n_;
  IDIRBuildCallback* callback_;
  RawFileIterator* rawFiles_;
  const NtfsScanMemory& memory_;
  std::int64_t first_;
  int e_;
  std::int64_t sectors_;

  std::vector<RecordStore> stores_;
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> loose_;
  std::vector<PendingInfo> pending_;
  std::size_t infoCount_ = 0;
  std::vector<std::uint8_t> buffer_;
};

void FoundNtfsTreeBuilder::MakeStores() {
  for (std::size_t k = 0; k < memory_.mftRecords.size(); ++k) {
    const MftLocation& mft = memory_.mftRecords[k];
    if (mft.runs.Empty()) continue;
    const std::int64_t offset = mft.recordSector - first_;
    if (offset < 0 || offset % e_ != 0) continue;
    // (a) The $MFT record sits where the candidate expects it: at its VCN 0
    // cluster. The copy inside the $MFTMirr serves as well when it sits
    // where the candidate expects its mirror (the $MFT record itself may be
    // unreadable); its runs are those of the $MFT.
    const std::int64_t mirror = k < memory_.mirrorClusters.size() ? memory_.mirrorClusters[k] : -1;
    const bool placed = offset / e_ == mft.runs.VcnToLcn(0) || (mirror >= 0 && offset / e_ == mirror);
    if (!placed) continue;
    // (b) The whole $MFT lies inside the candidate.
    std::int64_t last = -1;
    for (const NtfsRun& run : mft.runs.Runs())
      if (run.lcn >= 0 && run.length > 0) last = std::max(last, run.lcn + run.length - 1);
    const auto lastSector =
        CheckedMul(static_cast<std::uint64_t>(std::max<std::int64_t>(last, 0)), static_cast<std::uint64_t>(e_));
    if (last < 0 || !lastSector || *lastSector >= static_cast<std::uint64_t>(std::max<std::int64_t>(sectors_, 0)))
      continue;
    RecordStore store;
    store.mft = &mft;
    stores_.push_back(std::move(store));
  }
}

template <typename Visit>
void FoundNtfsTreeBuilder::ForEachWindow(Visit visit) const {
  const std::vector<NtfsRecordRun>& runs = memory_.recordRuns;
  // The first run with a position inside the candidate.
  auto it = std::lower_bound(runs.begin(), runs.end(), first_, [](const NtfsRecordRun& r, std::int64_t s) {
    return r.firstSector + std::int64_t{r.sectorsPerRecord} * (r.count - 1) < s;
  });
  if (it == runs.end()) return;
  Window window;
  for (; it != runs.end(); ++it) {
    const std::int64_t spr = std::clamp(it->sectorsPerRecord, 2, 8);
    const std::int64_t index = it->firstSector >= first_ ? 0 : (first_ - it->firstSector + spr - 1) / spr;
    for (std::int64_t k = index; k < it->count; ++k) {
      const std::int64_t position = it->firstSector + spr * k;
      if (!Inside(position) || !Inside(position + spr - 1)) {
        if (position >= first_) {
          if (window.sectors > 0) visit(window);
          return;
        }
        continue;
      }
      const bool joins = window.sectors > 0 && position == window.start + window.sectors &&
                         position + spr - window.start <= kWindowSectors;
      if (joins) {
        window.sectors += spr;
        continue;
      }
      if (window.sectors > 0 && !visit(window)) return;
      window = Window{position, spr};
    }
  }
  if (window.sectors > 0) visit(window);
}

void FoundNtfsTreeBuilder::ReadRecord(ByteView bytes, std::int64_t sector) {
  if (!IsFileRecord(bytes)) return;
  FileRecordView view(bytes);
  if (!view.IsValid() || view.IsExtension()) return;
  if (IsHiddenSystemFile(view.Bytes())) return;

  // Its store: the one whose $MFT runs hold the record's cluster.
  const std::int64_t offset = sector - first_;
  const std::int64_t cluster = offset / e_;
  int storeIndex = -1;
  std::int64_t recordNumber = -1;
  for (std::size_t s = 0; s < stores_.size(); ++s) {
    const std::int64_t vcn = stores_[s].mft->runs.LcnToVcn(cluster);
    if (vcn < 0) continue;
    storeIndex = static_cast<int>(s);
    const std::int64_t spr = std::max(stores_[s].mft->sectorsPerRecord, 1);
    const auto index = CheckedMul(static_cast<std::uint64_t>(vcn), static_cast<std::uint64_t>(e_));
    const std::int64_t sectorIndex =
        index && *index <= INT64_MAX / 2 ? static_cast<std::int64_t>(*index) + offset % e_ : -1;
    recordNumber = sectorIndex >= 0 && sectorIndex % spr == 0 ? sectorIndex / spr : -1;
    break;
  }
  if (storeIndex < 0 && c_.requireMftStore) return;
  if (!c_.attachToMftStores) {
    storeIndex = -1;
    recordNumber = -1;
  }
  if (storeIndex < 0) recordNumber = view.RecordNumber();

  auto info = std::make_unique<CCommonFileRecordInfo>();
  info->sector = sector;
  info->isDirectory = view.IsDirectory() ? 1 : 0;
  info->recordNumber = recordNumber;
  std::vector<NtfsExtensionRecord> extensions;
  if (storeIndex >= 0 && recordNumber >= 0)
    extensions = ListExtensionRecords(view.Bytes(), recordNumber, device_, static_cast<std::uint64_t>(first_), e_,
                                      stores_[static_cast<std::size_t>(storeIndex)].mft->runs,
                                      stores_[static_cast<std::size_t>(storeIndex)].mft->sectorsPerRecord);
  NtfsFileRecord record(std::move(view), sector, &device_, recordNumber);
  record.SetExtensions(extensions);
  info->parent = ChooseFileName(record).placedParent;
  std::int64_t reportedParent = -1;
  info->properties = BuildNtfsFileProperties(record, sector, e_, &reportedParent);
  if (!info->properties) return;
  info->properties->SetExtensionRecords(std::move(extensions));
  if (info->parent == -1) info->parent = reportedParent;
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> streams = MakeStreamRecordInfos(record, *info, e_);
  auto pend = [&](std::unique_ptr<CCommonFileRecordInfo> kept) {
    const std::int64_t size = kept->properties->GetSize();
    const bool keep =
        size >= 0 && (kept->isDirectory || kept->properties->GetDataRunList() || size <= kMaxSizeWithoutExtents);
    if (!keep) return;
    pending_.push_back({std::move(kept), storeIndex});
    ++infoCount_;
  };
  pend(std::move(info));
  for (auto& stream : streams) pend(std::move(stream));
}

void FoundNtfsTreeBuilder::ReadWindow(const Window& window) {
  std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
  if (!device_.ReadSectors(buffer_.data(), static_cast<std::uint64_t>(window.start),
                           static_cast<std::uint64_t>(window.sectors)))
    std::fill(buffer_.begin(), buffer_.end(), std::uint8_t{0});
  for (std::int64_t k = 0; k + 2 <= window.sectors; ++k) {
    if (infoCount_ >= kMaxRecordInfos) return;
    const std::uint8_t* at = buffer_.data() + static_cast<std::size_t>(k) * kSector;
    if (std::memcmp(at, "FILE", 4) != 0) continue;
    // Each record as large as its header says (4096 bytes on volumes of
    // 4 KiB sectors), when the window holds it.
    const std::size_t bytes = FileRecordBytesOf(ByteView(at, kSector));
    if (static_cast<std::size_t>(window.sectors - k) * kSector < bytes) continue;
    ReadRecord(ByteView(at, bytes), window.start + k);
  }
}

// Keeps the last of every run of equal pending infos. Within a run the
// loose ones come first, so that a record seen both in a record store and
// as an old copy elsewhere stays in its store (and in its folder).
void FoundNtfsTreeBuilder::RemoveDuplicates() {
  std::stable_sort(pending_.begin(), pending_.end(), [](const PendingInfo& a, const PendingInfo& b) {
    const int order = CompareInfos(*a.info, *b.info);
    if (order != 0) return order < 0;
    return a.list < 0 && b.list >= 0;
  });
  std::vector<PendingInfo> kept;
  kept.reserve(pending_.size());
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    if (k + 1 < pending_.size() && CompareInfos(*pending_[k].info, *pending_[k + 1].info) == 0) {
      --infoCount_;
      continue;
    }
    kept.push_back(std::move(pending_[k]));
  }
  pending_ = std::move(kept);
}

void FoundNtfsTreeBuilder::MergePending() {
  RemoveDuplicates();
  for (PendingInfo& p : pending_) {
    if (p.list >= 0)
      stores_[static_cast<std::size_t>(p.list)].infos.push_back(std::move(p.info));
    else
      loose_.push_back(std::move(p.info));
  }
  pending_.clear();
}

std::u16string FoundNtfsTreeBuilder::ReadLabel() const {
  std::u16string label;
  if (c_.mftRecordSector < 0) return label;
  // $Volume is record 3.
  const std::uint64_t spr = static_cast<std::uint64_t>(std::clamp(c_.sectorsPerRecord, 2, 8));
  std::vector<std::uint8_t> record(spr * kSector);
  if (device_.ReadSectors(record.data(), static_cast<std::uint64_t>(c_.mftRecordSector) + 3 * spr, spr))
    ExtractVolumeLabel(ByteView(record.data(), record.size()), label, kLabelCapacity);
  return label;
}

// Clears the nodes' links to the record infos, which go with the build.
void ForgetRecordInfos(CFileNode* top) {
  std::vector<CFileNode*> stack{top};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    node->recordInfo = nullptr;
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
}

TreePtr FoundNtfsTreeBuilder::Run() {
  if (e_ == 0 || (e_ & (e_ - 1)) != 0 || first_ < 0 || sectors_ <= 0) return nullptr;
  // 2.
  MakeStores();
  // 3. Counting pass, then reading pass.
  std::int64_t windows = 0;
  ForEachWindow([&](const Window&) {
    ++windows;
    return true;
  });
  if (callback_ && Cancelled(callback_->BeginStage(Text(kTextGetNtfsFileProperties), windows))) return nullptr;
  buffer_.assign(static_cast<std::size_t>(kWindowSectors) * kSector, 0);
  std::size_t sinceRemoval = 0;
  ForEachWindow([&](const Window& window) {
    const std::size_t before = pending_.size();
    ReadWindow(window);
    sinceRemoval += pending_.size() - before;
    if (sinceRemoval > kDuplicateBatch) {
      RemoveDuplicates();
      sinceRemoval = 0;
    }
    return !(callback_ && Cancelled(callback_->Advance(1))) && infoCount_ < kMaxRecordInfos;
  });
  buffer_ = {};
  // 4.
  MergePending();
  // 5.
  std::int64_t total = static_cast<std::int64_t>(loose_.size());
  for (const RecordStore& store : stores_) total += static_cast<std::int64_t>(store.infos.size());
  if (callback_ && Cancelled(callback_->BeginStage(Text(kTextBuildingNtfsTree), total))) return nullptr;
  // 6.
  bool complete = true;
  for (RecordStore& store : stores_) {
    complete = ArrangeNtfsRecords(store.infos, *store.root, callback_, true);
    ForgetRecordInfos(store.root.get());
    if (!complete) return nullptr;
  }
  // 7.-8.
  const std::u16string label = ReadLabel();
  auto properties = std::make_unique<CNTFSFileProperties>(FormatNumbered("%d NTFS", n_ + 1), kAttrDirectory);
  auto* fileSystem = new CFileSystemNode();
  FileSystemTreePtr tree(fileSystem);
  fileSystem->properties = properties.release();
  fileSystem->SetPartitionLocation(static_cast<std::uint64_t>(first_), e_);
  fileSystem->SetFileSystemType(kFsNtfs);
  if (!label.empty() && label.size() <= kMaxShownLabel) fileSystem->SetLabel(label);
  for (RecordStore& store : stores_) {
    while (CFileNode* child = store.root->firstChild) {
      store.root->RemoveChild(child);
      fileSystem->AddChild(child);
    }
  }
  // 9.
  complete = ArrangeNtfsRecords(loose_, *fileSystem, callback_, false);
  ForgetRecordInfos(fileSystem);
  if (!complete) return nullptr;
  // 10.
  if (rawFiles_ && !(callback_ && Cancelled(callback_->PollCancel())) && c_.clusterCount > 0) {
    ClusterBits bits;
    std::unique_ptr<CClusterUseBitMap> used = BuildClusterUseBitMap(fileSystem, bits, c_.clusterCount);
    if (used) {
      FileSystemTreePtr raw = BuildRawFileTree(&device_, rawFiles_, used.get(), callback_, false);
      if (raw) fileSystem->AddChild(raw.release());
    }
  }
  // 11.
  if (!fileSystem->firstChild) return nullptr;
  return TreePtr(tree.release());
}

}  // namespace

TreePtr BuildFoundNtfsTree(const CSearchedNTFSPartitionInfo& candidate, IStorageDev& device, int n,
                           IDIRBuildCallback* callback, RawFileIterator* rawFiles, const NtfsScanMemory& memory) {
  try {
    FoundNtfsTreeBuilder builder(candidate, device, n, callback, rawFiles, memory);
    return builder.Run();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarnwick
