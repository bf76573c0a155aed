#include "fat/exfat/ExfatTreeBuilder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"
#include "fat/FatFileProperties.h"
#include "fat/FatTime.h"
#include "fat/exfat/ExfatLayout.h"
#include "fat/exfat/ExfatVolume.h"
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
  ExfatTreeBuilder(IStorageDev& device, std::uint64_t firstSector, IDIRBuildCallback* callback, bool everyEntry)
      : device_(device), firstSector_(firstSector), progress_(callback), everyEntry_(everyEntry) {}

  TreePtr Run(int fileSystemNumber);

 private:
  bool ReadTree();
  TreePtr Convert(int fileSystemNumber);
  CFileNode* MakeNode(const ExfatNode& node, std::uint32_t parentCluster);
  std::unique_ptr<CFATDataRunList> Extents(const ExfatNode& node);

  IStorageDev& device_;
  std::uint64_t firstSector_;
  BuildProgress progress_;
  bool everyEntry_;
  ExfatVolume volume_;
  std::uint64_t deviceSectors_ = 0;
};

TreePtr ExfatTreeBuilder::Run(int fileSystemNumber) {
  if (!progress_.BeginStage(kTextBuildingFatTree, 0)) return nullptr;
  deviceSectors_ = device_.GetSectorCount();
  volume_.SetKeepLiveFiles(everyEntry_);
  if (volume_.Mount(device_, firstSector_, "") != kExfatOk) return nullptr;
  if (!progress_.GoOn() || !ReadTree()) return nullptr;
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

// Runs of the clusters that hold the data: consecutive clusters for a
// no-FAT-chain node, else the FAT chain, until the data length is covered,
// the chain ends, or a cluster lies outside the heap or past the device's
// end.
std::unique_ptr<CFATDataRunList> ExfatTreeBuilder::Extents(const ExfatNode& node) {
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
                       IDIRBuildCallback* callback, bool everyEntry) {
  try {
    return ExfatTreeBuilder(device, firstSector, callback, everyEntry).Run(fileSystemNumber);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarnwick
