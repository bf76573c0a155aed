#include "fat/exfat/ExfatTreeBuilder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"
#include "fat/DeletedFilePlacement.h"
#include "fat/DeletedJpegCheck.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTime.h"
#include "fat/exfat/ExfatLayout.h"
#include "fat/exfat/ExfatVolume.h"
#include "raw/FileTypeRegistry.h"
#include "raw/JpegAnalyser.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileSystemType.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace exfat;

namespace {

// The optional callback. Every call answers whether the build may go on.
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
  bool GoOn() { return !callback_ || callback_->PollCancel() != kBuildCancelled; }

 private:
  IDIRBuildCallback* callback_;
};

std::u16string FormatNumbered(const char* format, int number) {
  char text[32];
  std::snprintf(text, sizeof text, format, number);
  return Widen(text);
}

class ExfatTreeBuilder {
 public:
  ExfatTreeBuilder(IStorageDev& device, std::uint64_t firstSector, IDIRBuildCallback* callback, bool everyEntry,
                   IStorageDev* contentDevice)
      : device_(device),
        content_(contentDevice ? *contentDevice : device),
        firstSector_(firstSector),
        progress_(callback),
        everyEntry_(everyEntry) {}

  TreePtr Run(int fileSystemNumber);

 private:
  bool ReadTree();
  void PlaceDeletedFiles();
  TreePtr Convert(int fileSystemNumber);
  CFileNode* MakeNode(const ExfatNode& node, std::uint32_t parentCluster);
  std::unique_ptr<CFATDataRunList> Extents(const ExfatNode& node);
  // The clusters the node's entry names: its run, or its FAT chain.
  std::unique_ptr<CFATDataRunList> StoredExtents(const ExfatNode& node);

  IStorageDev& device_;
  IStorageDev& content_;
  std::uint64_t firstSector_;
  BuildProgress progress_;
  bool everyEntry_;
  ExfatVolume volume_;
  std::uint64_t deviceSectors_ = 0;
  // Deleted files whose chain was cleared, as PlaceDeletedFiles placed them.
  std::map<const ExfatNode*, std::vector<DataRun>> placed_;
};

TreePtr ExfatTreeBuilder::Run(int fileSystemNumber) {
  if (!progress_.BeginStage(kTextBuildingFatTree, 0)) return nullptr;
  deviceSectors_ = device_.GetSectorCount();
  volume_.SetKeepLiveFiles(everyEntry_);
  if (volume_.Mount(device_, firstSector_, "") != kExfatOk) return nullptr;
  if (!progress_.GoOn() || !ReadTree()) return nullptr;
  PlaceDeletedFiles();
  if (!progress_.GoOn()) return nullptr;
  TreePtr tree = Convert(fileSystemNumber);
  volume_.Unmount();
  return tree;
}

// Depth first from the root: every folder is read once (the same clusters
// reached again, through a loop or a cross-link, are not read a second
// time), and a folder left without children is dropped.
bool ExfatTreeBuilder::ReadTree() {
  struct Frame {
    ExfatNode* directory;
    std::size_t next;
  };
  ExfatNode* root = volume_.Root();
  // Clusters read, by how they were read (a deleted folder may hold the
  // clusters a live one uses now).
  std::set<std::pair<std::uint32_t, bool>> read{{root->firstCluster, false}};
  const ExfatVolume::Poll poll = [this] { return progress_.GoOn(); };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.directory->children.size()) {
      ExfatNode& child = *frame.directory->children[frame.next++];
      if (!child.IsDirectory()) continue;
      if (!progress_.Advance(1)) return false;
      if (read.insert({child.firstCluster, child.deleted}).second) {
        const int result = volume_.ReadDirectory(child, poll);
        if (result == kExfatCancelled) return false;
        if (result == kExfatNoMemory) throw std::bad_alloc();
      }
      if (!child.children.empty()) stack.push_back({&child, 0});
      continue;
    }
    // Every child folder is done: drop the ones that hold nothing.
    if (!everyEntry_)
      std::erase_if(frame.directory->children,
                    [](const std::unique_ptr<ExfatNode>& c) { return c->IsDirectory() && c->children.empty(); });
    stack.pop_back();
  }
  return true;
}

TreePtr ExfatTreeBuilder::Convert(int fileSystemNumber) {
  auto properties = std::make_unique<CFATFileProperties>(FormatNumbered("%d exFAT", fileSystemNumber), kAttrDirectory);
  auto* fileSystem = new CFileSystemNode();
  TreePtr tree(fileSystem);
  fileSystem->properties = properties.release();
  fileSystem->SetPartitionLocation(volume_.HeapFirstSector(), static_cast<int>(volume_.SectorsPerCluster()));
  fileSystem->SetFileSystemType(kFsExFat);
  fileSystem->SetLabel(volume_.Label());

  std::vector<std::pair<const ExfatNode*, CFileNode*>> stack{{volume_.Root(), fileSystem}};
  while (!stack.empty()) {
    const auto [from, to] = stack.back();
    stack.pop_back();
    if (!progress_.GoOn()) return nullptr;
    // Prepending the children from the last one leaves them in directory order.
    for (auto it = from->children.rbegin(); it != from->children.rend(); ++it) {
      CFileNode* node = MakeNode(**it, from->firstCluster);
      to->AddChild(node);
      if (!(*it)->children.empty()) stack.emplace_back(it->get(), node);
    }
  }
  return tree;
}

CFileNode* ExfatTreeBuilder::MakeNode(const ExfatNode& node, std::uint32_t parentCluster) {
  auto properties = std::make_unique<CFATFileProperties>();
  properties->SetName(std::u16string_view(node.name).substr(0, CutLength(node.name, kMaxNameLength)));
  properties->SetSize(static_cast<std::int64_t>(std::min<std::uint64_t>(node.dataLength, INT64_MAX)));
  // Only the bits exFAT defines: others would read as compressed or
  // encrypted data.
  properties->SetAttributes(node.attributes & kDefinedAttributes);
  properties->SetTimes(DosDateTimeToFileTime(node.createDate, node.createTime),
                       DosDateTimeToFileTime(node.modifyDate, node.modifyTime),
                       DosDateTimeToFileTime(node.accessDate, 0));
  properties->SetStatus(node.deleted ? kStatusDeleted : 0);
  properties->SetFirstCluster(node.firstCluster);
  properties->SetParentCluster(parentCluster);
  if (node.firstCluster >= kFirstDataCluster) properties->SetDataRuns(Extents(node));
  auto made = std::make_unique<CFileNode>();
  made->properties = properties.release();
  return made.release();
}

// A deleted file kept in a FAT chain whose chain was cleared (the entry of
// its first cluster is free, and the chain does not cover its length) is
// placed over the clusters the bitmap has free, beside what every other
// entry begins and holds.
void ExfatTreeBuilder::PlaceDeletedFiles() {
  const std::uint64_t clusterBytes = volume_.ClusterSize();
  const std::uint32_t spc = volume_.SectorsPerCluster();
  if (clusterBytes == 0 || spc == 0 || volume_.AllocationBitmap().empty()) return;
  ClusterPlacementInput input;
  // The heap's clusters whose first sector lies on the device.
  std::uint64_t count = volume_.Boot().LastCluster() - 1;
  if (deviceSectors_ != 0)
    count = std::min(count, deviceSectors_ > volume_.HeapFirstSector()
                                ? (deviceSectors_ - volume_.HeapFirstSector() + spc - 1) / spc
                                : std::uint64_t{0});
  input.clusterCount = count;
  input.passedOver = [this](std::uint32_t cluster) { return volume_.IsClusterAllocated(cluster); };
  std::vector<const ExfatNode*> files;
  std::vector<DeletedJpegCheck::File> facts;
  std::vector<const ExfatNode*> pending{volume_.Root()};
  while (!pending.empty()) {
    const ExfatNode* from = pending.back();
    pending.pop_back();
    for (const auto& child : from->children) {
      const ExfatNode& node = *child;
      pending.push_back(&node);
      if (node.firstCluster < kFirstDataCluster || node.dataLength == 0) continue;
      const std::unique_ptr<CFATDataRunList> runs = StoredExtents(node);
      std::uint64_t stored = 0;
      for (const DataRun& r : runs->Runs()) stored += static_cast<std::uint64_t>(r.length);
      const std::uint64_t needed = node.dataLength / clusterBytes + (node.dataLength % clusterBytes != 0);
      // Its chain cleared: the FAT entry of its first cluster is free.
      if (node.deleted && !node.IsDirectory() && !node.noFatChain && stored < needed &&
          volume_.FatEntry(node.firstCluster) == 0u) {
        files.push_back(&node);
        const FileTypeEntry* type = FindFileTypeOfName(node.name);
        facts.push_back({node.dataLength, type && type->type == kJpegType});
        input.files.push_back({node.firstCluster, needed});
        continue;
      }
      input.otherStarts.push_back(node.firstCluster);
      input.held.insert(input.held.end(), runs->Runs().begin(), runs->Runs().end());
    }
  }
  if (files.empty()) return;
  DeletedJpegCheck check(
      [this, spc](std::uint64_t cluster, std::vector<std::uint8_t>& out) {
        if (!volume_.IsHeapCluster(cluster) || !volume_.ClusterStartsOnDevice(cluster)) return false;
        const std::size_t at = out.size();
        out.resize(at + std::size_t{spc} * kSectorSize);
        return content_.ReadSectors(out.data() + at, volume_.HeapFirstSector() + (cluster - kFirstDataCluster) * spc,
                                    spc);
      },
      clusterBytes, std::move(facts));
  input.check = &check;
  std::vector<PlacedFile> placed = tarnwick::PlaceDeletedFiles(input);
  for (std::size_t n = 0; n < files.size(); ++n)
    if (placed[n].placed) placed_[files[n]] = std::move(placed[n].runs);
}

// Runs of the clusters that hold the data: where the file was placed, else
// as its entry names them.
std::unique_ptr<CFATDataRunList> ExfatTreeBuilder::Extents(const ExfatNode& node) {
  if (const auto it = placed_.find(&node); it != placed_.end()) return std::make_unique<CFATDataRunList>(it->second);
  return StoredExtents(node);
}

// Consecutive clusters for a no-FAT-chain node, else the FAT chain, until
// the data length is covered, the chain ends, or a cluster lies outside the
// heap or past the device's end.
std::unique_ptr<CFATDataRunList> ExfatTreeBuilder::StoredExtents(const ExfatNode& node) {
  const std::uint64_t clusterSize = volume_.ClusterSize();
  const std::uint64_t needed = node.dataLength / clusterSize + (node.dataLength % clusterSize != 0);
  FatRunCollector runs;
  if (node.noFatChain) {
    std::uint64_t count =
        volume_.IsHeapCluster(node.firstCluster) ? std::min(needed, volume_.Boot().LastCluster() + 1 - node.firstCluster) : 0;
    if (deviceSectors_ != 0 && count > 0) {
      const std::uint64_t spc = volume_.SectorsPerCluster();
      const auto offset = CheckedMul(node.firstCluster - std::uint64_t{kFirstDataCluster}, spc);
      const auto start = offset ? CheckedAdd(volume_.HeapFirstSector(), *offset) : std::nullopt;
      const std::uint64_t onDevice =
          start && *start < deviceSectors_ ? (deviceSectors_ - *start + spc - 1) / spc : 0;
      count = std::min(count, onDevice);
    }
    runs.Add(static_cast<std::int64_t>(node.firstCluster - kFirstDataCluster), static_cast<std::int64_t>(count));
  } else {
    volume_.WalkChain(node.firstCluster, needed, [&](std::uint32_t cluster) {
      if (!volume_.ClusterStartsOnDevice(cluster)) return false;
      runs.Add(static_cast<std::int64_t>(cluster - kFirstDataCluster), 1);
      return true;
    });
  }
  // A node with a first cluster always carries a list, empty when none of
  // its clusters could be placed.
  std::unique_ptr<CFATDataRunList> list = runs.Take();
  return list ? std::move(list) : std::make_unique<CFATDataRunList>();
}

}  // namespace

TreePtr BuildExFatTree(IStorageDev& device, std::uint64_t firstSector, int fileSystemNumber,
                       IDIRBuildCallback* callback, bool everyEntry, IStorageDev* contentDevice) {
  try {
    return ExfatTreeBuilder(device, firstSector, callback, everyEntry, contentDevice).Run(fileSystemNumber);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarnwick
