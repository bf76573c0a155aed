#include "scan/ntfs/NtfsTreeBuilder.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileSystemType.h"
#include "scan/ntfs/NtfsBootSector.h"
#include "scan/ntfs/NtfsFileRecord.h"
#include "scan/ntfs/NtfsLayout.h"
#include "scan/ntfs/NtfsMft.h"
#include "scan/ntfs/NtfsRecord.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

namespace {

// The MFT is read in batches of this many sectors (64 KiB).
constexpr std::size_t kBatchSectors = 128;
// Longest name kept for the lost-files folder.
constexpr std::size_t kMaxLostFolderName = 29;
// A label is shown when it has 1 to this many characters.
constexpr std::size_t kMaxShownLabel = 64;
// Capacity of the label read from $Volume.
constexpr std::size_t kLabelCapacity = 99;

// The optional callback. Every call answers whether the build may go on: a
// -1 from any progress call ends it.
class BuildProgress {
 public:
  explicit BuildProgress(IDIRBuildCallback* callback) : callback_(callback) {}

  std::u16string Text(int id) const {
    return callback_ ? callback_->LoadText(id) : std::u16string(EnglishText(id));
  }
  bool BeginStage(int textId, std::int64_t total) {
    return !callback_ || callback_->BeginStage(Text(textId), total) != kBuildCancelled;
  }
  bool Advance(std::int64_t n) { return !callback_ || callback_->Advance(n) != kBuildCancelled; }
  bool SetPosition(std::int64_t position) { return !callback_ || callback_->SetPosition(position) != kBuildCancelled; }
  bool GoOn() { return !callback_ || callback_->PollCancel() != kBuildCancelled; }

 private:
  IDIRBuildCallback* callback_;
};

std::u16string FormatNumbered(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return Widen(text);
}

// A synthetic folder of the build (lost files, orphan groups).
TreePtr MakeFolder(std::u16string_view name, std::uint8_t status) {
  auto properties = std::make_unique<CNTFSFileProperties>(name, kAttrDirectory, status);
  TreePtr folder(new CFileNode());
  folder->properties = properties.release();
  return folder;
}

// Which runs of the MFT to read. Each cluster of a real MFT belongs to it
// once; a damaged or crafted run list that names the same clusters in
// several runs would read the same records again for every such run, and
// build a node for each copy. Of runs that share clusters, the one that
// starts first on the disk (the earlier one at the same start) is read, the
// others read as zeros. The sort keeps one index per run.
std::vector<bool> RunsToRead(const std::vector<NtfsRun>& runs) {
  std::vector<bool> read(runs.size(), true);
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (runs[i].lcn >= 0 && runs[i].length > 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a].lcn < runs[b].lcn; });
  std::int64_t end = 0;  // first cluster past every run read so far
  for (std::size_t i : order) {
    const NtfsRun& run = runs[i];
    if (run.lcn < end) {
      read[i] = false;
      continue;
    }
    end = run.length > INT64_MAX - run.lcn ? INT64_MAX : run.lcn + run.length;
  }
  return read;
}

bool IsDirectoryNode(const CFileNode* node) { return node->properties && node->properties->IsDirectory(); }

// Lost-files nodes not linked anywhere yet. Whatever is still loose when the
// build ends (a cancel) is freed with its subtree.
class LooseNodes {
 public:
  LooseNodes() = default;
  LooseNodes(const LooseNodes&) = delete;
  LooseNodes& operator=(const LooseNodes&) = delete;
  ~LooseNodes() {
    std::vector<CFileNode*> roots;
    for (CFileNode* node : nodes_)
      if (!node->parent) roots.push_back(node);
    for (CFileNode* root : roots) FreeTree(root, true);
  }
  CFileNode* Adopt(std::unique_ptr<CFileNode> node) {
    nodes_.reserve(nodes_.size() + 1);
    nodes_.push_back(node.release());
    return nodes_.back();
  }

 private:
  std::vector<CFileNode*> nodes_;
};

// Record infos by the record number of their parent, equal keys in the
// order they were put in.
using ParentMap = std::multimap<std::int64_t, CCommonFileRecordInfo*>;
bool BuildHierarchy(ParentMap& parentMap, CFileNode& root, BuildProgress& progress);
bool BuildLostFiles(ParentMap& parentMap, CFileNode& root, BuildProgress& progress);

class NtfsTreeBuilder {
 public:
  NtfsTreeBuilder(IStorageDev& device, std::uint64_t firstSector, const NtfsBootSector& boot,
                  IDIRBuildCallback* callback)
      : device_(device), firstSector_(firstSector), boot_(boot), progress_(callback) {}

  TreePtr Run(int fileSystemNumber);
  bool NoFiles() const { return noFiles_; }

 private:
  bool ReadMft();
  void ReadPiece(std::uint64_t sector, std::size_t count, std::uint8_t* into);
  void ProcessBatch(std::size_t sectors, std::uint64_t sectorsBefore);
  void ProcessRecord(ByteView bytes, std::int64_t sector, std::int64_t recordNumber);

  IStorageDev& device_;
  std::uint64_t firstSector_;
  NtfsBootSector boot_;
  BuildProgress progress_;
  int sectorsPerCluster_ = 0;
  int sectorsPerRecord_ = 0;
  MftLocation mft_;
  std::vector<std::uint8_t> batch_;
  std::array<std::int64_t, kBatchSectors> batchSectors_{};
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> infos_;
  bool noFiles_ = false;
};

TreePtr NtfsTreeBuilder::Run(int fileSystemNumber) {
  sectorsPerCluster_ = static_cast<int>(boot_.SectorsPerCluster());
  if (!LoadMftLocation(device_, firstSector_, boot_, mft_)) return nullptr;
  sectorsPerRecord_ = mft_.sectorsPerRecord;

  std::u16string label;
  if (mft_.recordSector >= 0) {
    const std::int64_t sector = mft_.recordSector + 3 * static_cast<std::int64_t>(sectorsPerRecord_);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(sectorsPerRecord_) * kSectorSize);
    if (device_.ReadSectors(record.data(), static_cast<std::uint64_t>(sector),
                            static_cast<std::uint64_t>(sectorsPerRecord_)))
      ExtractVolumeLabel(ByteView(record.data(), record.size()), label, kLabelCapacity);
  }

  if (!ReadMft()) return nullptr;
  if (!progress_.BeginStage(kTextBuildingNtfsTree, static_cast<std::int64_t>(infos_.size()))) return nullptr;

  TreePtr root(new CFileNode());
  ParentMap parentMap;
  for (const auto& info : infos_) parentMap.emplace(info->parent, info.get());
  if (!BuildHierarchy(parentMap, *root, progress_) || !BuildLostFiles(parentMap, *root, progress_)) return nullptr;

  auto properties = std::make_unique<CNTFSFileProperties>(FormatNumbered("%d NTFS", fileSystemNumber), kAttrDirectory);
  auto* fileSystem = new CFileSystemNode();
  TreePtr tree(fileSystem);
  fileSystem->properties = properties.release();
  fileSystem->SetPartitionLocation(firstSector_, sectorsPerCluster_);
  fileSystem->SetFileSystemType(kFsNtfs);
  if (!label.empty() && label.size() <= kMaxShownLabel) fileSystem->SetLabel(label);
  while (CFileNode* child = root->firstChild) {
    root->RemoveChild(child);
    fileSystem->AddChild(child);
  }
  // The record infos go with the build; no node may point at them after it.
  std::vector<CFileNode*> stack{fileSystem};
  while (!stack.empty()) {
    CFileNode* node = stack.back();
    stack.pop_back();
    node->recordInfo = nullptr;
    for (CFileNode* c = node->firstChild; c; c = c->nextSibling) stack.push_back(c);
  }
  if (!fileSystem->firstChild) {
    noFiles_ = true;
    return nullptr;
  }
  return tree;
}

// ---- reading the MFT ----

void NtfsTreeBuilder::ReadPiece(std::uint64_t sector, std::size_t count, std::uint8_t* into) {
  if (device_.ReadSectors(into, sector, count)) return;
  // Keep what can be read: a bad sector costs only the records it holds.
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* at = into + i * kSectorSize;
    if (!device_.ReadSectors(at, sector + i, 1)) std::fill(at, at + kSectorSize, std::uint8_t{0});
  }
}

bool NtfsTreeBuilder::ReadMft() {
  const auto spc = static_cast<std::uint64_t>(sectorsPerCluster_);
  const auto totalSectors = CheckedMul(static_cast<std::uint64_t>(mft_.runs.TotalClusters()), spc);
  const std::uint64_t stageTotal = totalSectors ? *totalSectors / kBatchSectors : 0;
  if (!progress_.BeginStage(kTextReadingNtfsMeta, static_cast<std::int64_t>(std::min<std::uint64_t>(stageTotal, INT64_MAX))))
    return false;

  // A real MFT never holds more sectors than its volume, so damaged runs
  // cannot make the scan read more than the device has.
  const std::uint64_t deviceSectors = device_.GetSectorCount();
  std::uint64_t budget = deviceSectors ? deviceSectors : UINT64_MAX;

  batch_.assign(kBatchSectors * kSectorSize, 0);
  const std::vector<bool> toRead = RunsToRead(mft_.runs.Runs());
  std::size_t filled = 0;
  std::uint64_t done = 0;
  for (std::size_t r = 0; r < mft_.runs.Size(); ++r) {
    const NtfsRun& run = mft_.runs.Runs()[r];
    const auto runSectors = CheckedMul(static_cast<std::uint64_t>(run.length), spc);
    if (!runSectors) break;
    std::uint64_t remaining = std::min(*runSectors, budget);
    budget -= remaining;
    std::optional<std::uint64_t> sector;
    if (run.lcn >= 0 && toRead[r]) {
      const auto offset = CheckedMul(static_cast<std::uint64_t>(run.lcn), spc);
      if (offset) sector = CheckedAdd(firstSector_, *offset);
    }
    while (remaining > 0) {
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kBatchSectors - filled, remaining));
      std::uint8_t* into = batch_.data() + filled * kSectorSize;
      // A sparse run, one outside the device, or one whose clusters another
      // run already reads, holds no records here: zeros.
      const bool readable = sector && *sector <= INT64_MAX - piece &&
                            (deviceSectors == 0 || *sector + piece <= deviceSectors);
      if (readable)
        ReadPiece(*sector, piece, into);
      else
        std::fill(into, into + piece * kSectorSize, std::uint8_t{0});
      for (std::size_t i = 0; i < piece; ++i)
        batchSectors_[filled + i] = readable ? static_cast<std::int64_t>(*sector + i) : -1;
      filled += piece;
      remaining -= piece;
      if (sector) sector = CheckedAdd(*sector, piece);
      if (filled == kBatchSectors) {
        ProcessBatch(filled, done);
        done += filled;
        filled = 0;
        if (!progress_.SetPosition(static_cast<std::int64_t>(done / kBatchSectors)) || !progress_.GoOn())
          return false;
      }
    }
  }
  if (filled > 0) ProcessBatch(filled, done);
  return true;
}

void NtfsTreeBuilder::ProcessBatch(std::size_t sectors, std::uint64_t sectorsBefore) {
  const auto spr = static_cast<std::size_t>(sectorsPerRecord_);
  for (std::size_t g = 0; g < sectors; g += spr) {
    if (batchSectors_[g] < 0) continue;
    const std::size_t length = std::min(spr, sectors - g);
    const ByteView bytes(batch_.data() + g * kSectorSize, length * kSectorSize);
    ProcessRecord(bytes, batchSectors_[g], static_cast<std::int64_t>((sectorsBefore + g) / spr));
  }
}

void NtfsTreeBuilder::ProcessRecord(ByteView bytes, std::int64_t sector, std::int64_t recordNumber) {
  FileRecordView view(bytes);
  if (!view.IsValid()) return;
  if (view.Size() >= 1024 && IsHiddenSystemFile(view.Bytes())) return;
  if (view.IsExtension()) return;

  auto info = std::make_unique<CCommonFileRecordInfo>();
  info->sector = sector;
  info->isDirectory = view.IsDirectory() ? 1 : 0;
  info->recordNumber = recordNumber;

  NtfsFileRecord record(std::move(view), sector, &device_, recordNumber);
  std::vector<NtfsExtensionRecord> extensions =
      ListExtensionRecords(record.Base().Bytes(), recordNumber, device_, firstSector_, sectorsPerCluster_, mft_.runs,
                           sectorsPerRecord_);
  record.SetExtensions(extensions);
  info->parent = ChooseFileName(record).placedParent;

  std::int64_t reportedParent = -1;
  info->properties = BuildNtfsFileProperties(record, sector, sectorsPerCluster_, &reportedParent);
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> streams;
  if (info->properties) {
    info->properties->SetExtensionRecords(std::move(extensions));
    if (info->parent == -1) info->parent = reportedParent;
    streams = MakeStreamRecordInfos(record, *info, sectorsPerCluster_);
  }
  infos_.push_back(std::move(info));
  for (auto& stream : streams) infos_.push_back(std::move(stream));
}

// ---- hierarchy ----

std::unique_ptr<CFileNode> TakeNode(CCommonFileRecordInfo& info) {
  auto node = std::make_unique<CFileNode>();
  node->properties = info.properties.release();
  node->recordInfo = &info;
  return node;
}

bool BuildHierarchy(ParentMap& parentMap, CFileNode& root, BuildProgress& progress) {
  std::deque<CFileNode*> queue;
  CFileNode* current = &root;
  std::int64_t key = kRootRecord;
  for (;;) {
    const auto range = parentMap.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      CCommonFileRecordInfo& info = *it->second;
      if (!info.properties) continue;
      CFileNode* node = TakeNode(info).release();
      current->AddChild(node);
      if (info.isDirectory) queue.push_back(node);
      if (!progress.Advance(1)) return false;
    }
    parentMap.erase(range.first, range.second);
    if (!progress.GoOn()) return false;
    if (queue.empty()) return true;
    current = queue.front();
    queue.pop_front();
    key = current->recordInfo->recordNumber;
    if (!progress.GoOn()) return false;
  }
}

// ---- lost files ----

bool BuildLostFiles(ParentMap& parentMap, CFileNode& root, BuildProgress& progress) {
  LooseNodes loose;
  std::multimap<std::int64_t, CFileNode*> lost;
  for (const auto& [parent, info] : parentMap)
    if (info->properties) lost.emplace(parent, loose.Adopt(TakeNode(*info)));
  parentMap.clear();

  // Orphan folders take the orphans that name them, unless that would close
  // a loop.
  for (const auto& [key, directory] : lost) {
    if (!IsDirectoryNode(directory) || directory->recordInfo->recordNumber <= kLastReservedRecord) continue;
    const auto range = lost.equal_range(directory->recordInfo->recordNumber);
    for (auto it = range.first; it != range.second; ++it) {
      CFileNode* child = it->second;
      if (child->parent || child == directory) continue;
      bool loop = false;
      for (const CFileNode* a = directory; a && !loop; a = a->parent) loop = a == child;
      if (!loop) directory->AddChild(child);
    }
    if (!progress.Advance(1)) return false;
  }
  std::erase_if(lost, [](const auto& entry) { return entry.second->parent != nullptr; });
  if (lost.empty()) return true;

  std::u16string name = progress.Text(kTextLostFiles);
  name.resize(CutLength(name, kMaxLostFolderName));
  TreePtr lostFolder = MakeFolder(name, kStatusLostFolder);

  // Folders go straight below the lost-files folder; files are grouped by
  // the parent they name, one "#Dir<n>" folder per parent.
  TreePtr group;
  std::int64_t groupKey = 0;
  int groups = 0;
  for (const auto& [key, node] : lost) {
    if (IsDirectoryNode(node)) {
      lostFolder->AddChild(node);
      continue;
    }
    if (!group || key != groupKey) {
      if (group) lostFolder->AddChild(group.release());
      group = MakeFolder(FormatNumbered("#Dir%d", ++groups), kStatusReconstructed);
      groupKey = key;
    }
    group->AddChild(node);
  }
  if (group) lostFolder->AddChild(group.release());
  root.AddChild(lostFolder.release());
  return true;
}

}  // namespace

std::vector<std::unique_ptr<CCommonFileRecordInfo>> MakeStreamRecordInfos(NtfsFileRecord& record,
                                                                          const CCommonFileRecordInfo& info,
                                                                          int sectorsPerCluster) {
  std::vector<std::unique_ptr<CCommonFileRecordInfo>> out;
  if (!info.properties) return out;
  for (auto& props : BuildNtfsStreamProperties(record, *info.properties, sectorsPerCluster)) {
    auto stream = std::make_unique<CCommonFileRecordInfo>();
    stream->isDirectory = 0;
    stream->sector = info.sector;
    stream->parent = info.parent;
    stream->recordNumber = info.recordNumber;
    stream->properties = std::move(props);
    out.push_back(std::move(stream));
  }
  return out;
}

bool ArrangeNtfsRecords(const std::vector<std::unique_ptr<CCommonFileRecordInfo>>& infos, CFileNode& root,
                        IDIRBuildCallback* callback, bool fromRoot) {
  BuildProgress progress(callback);
  ParentMap parentMap;
  for (const auto& info : infos) parentMap.emplace(info->parent, info.get());
  if (fromRoot && !BuildHierarchy(parentMap, root, progress)) return false;
  return BuildLostFiles(parentMap, root, progress);
}

TreePtr BuildNtfsTree(IStorageDev& device, std::uint64_t firstSector, int fileSystemNumber,
                      IDIRBuildCallback* callback, bool* noFiles) {
  if (noFiles) *noFiles = false;
  try {
    // Asked first: some devices bound their reads by the length they report.
    (void)device.GetSectorCount();
    NtfsBootSector boot;
    if (!ReadNtfsBootSector(device, firstSector, boot)) return nullptr;
    NtfsTreeBuilder builder(device, firstSector, boot, callback);
    TreePtr tree = builder.Run(fileSystemNumber);
    if (noFiles) *noFiles = builder.NoFiles();
    if (tree && callback && callback->PollCancel() == kBuildCancelled) return nullptr;
    return tree;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarnwick
