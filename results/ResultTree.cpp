#include "results/ResultTree.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/ByteView.h"
#include "core/Texts.h"
#include "fat/FatFileProperties.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawTree.h"
#include "scan/ClusterUseBitMap.h"
#include "scan/DataRunList.h"
#include "scan/FileProperties.h"
#include "scan/FileSystemType.h"
#include "scan/ScanOptions.h"
#include "scan/SearchedPartitionInfo.h"

namespace tarnwick {

FileSystemTreePtr MakeResultRoot(IDIRBuildCallback* texts) {
  const std::u16string name = texts ? texts->LoadText(kTextRoot) : std::u16string(EnglishText(kTextRoot));
  return FileSystemTreePtr(new CFileSystemNode(new CMyFileProperties(name, kAttrDirectory)));
}

FileSystemTreePtr WrapUnderRoot(TreePtr scanned, IDIRBuildCallback* texts) {
  if (!scanned) return nullptr;
  FileSystemTreePtr root = MakeResultRoot(texts);
  FileSystemDescriptor descriptor;
  root->GetDescriptor(descriptor);
  descriptor[4] = static_cast<std::uint8_t>(kDescriptorPlainFileList);
  descriptor[5] = descriptor[6] = descriptor[7] = 0;
  root->SetDescriptor(descriptor);
  std::uint64_t firstSector = 0;
  int sectorsPerCluster = 0;
  scanned->GetPartitionLocation(firstSector, sectorsPerCluster);
  root->SetPartitionLocation(firstSector, sectorsPerCluster);
  root->SetFileSystemType(scanned->GetFileSystemType());
  root->AddChild(scanned.release());
  root->RecountSelectionStats();
  return root;
}

void RemoveEmptyFiles(CFileNode* node) {
  if (node == nullptr) return;
  CFileNode* child = node->firstChild;
  while (child != nullptr) {
    CFileNode* next = child->nextSibling;
    const IFileProperties* p = child->properties;
    if (p != nullptr && p->IsDirectory()) {
      RemoveEmptyFiles(child);
    } else if (p != nullptr && p->GetSize() == 0) {
      node->RemoveChild(child);
      FreeTree(child, true);
    }
    child = next;
  }
}

namespace {

bool IsEnabledType(const IFileProperties& file, const std::vector<int>& enabled) {
  const FileTypeEntry* type = FindFileTypeOfName(file.GetNameView());
  return type != nullptr && std::find(enabled.begin(), enabled.end(), type->type) != enabled.end();
}

// Keeps the files keeps(properties) answers true for; folders left without
// children go. True when folder still has a child.
template <typename Keeps>
bool Prune(CFileNode* folder, const Keeps& keeps) {
  CFileNode* child = folder->firstChild;
  while (child != nullptr) {
    CFileNode* next = child->nextSibling;
    const IFileProperties* p = child->properties;
    const bool isFolder = child->firstChild != nullptr || (p != nullptr && p->IsDirectory());
    const bool keep = isFolder ? Prune(child, keeps) : (p != nullptr && keeps(*p));
    if (!keep) {
      folder->RemoveChild(child);
      FreeTree(child, true);
    }
    child = next;
  }
  return folder->firstChild != nullptr;
}

}  // namespace

bool PruneToEnabledTypes(CFileNode* folder) {
  if (folder == nullptr) return false;
  const std::vector<int>& enabled = GetScanOptions().rawFileTypes;
  return Prune(folder, [&](const IFileProperties& file) { return IsEnabledType(file, enabled); });
}

namespace {

bool IsRawFileSystem(const CFileNode* node) {
  const auto* fs = dynamic_cast<const CFileSystemNode*>(node);
  return fs != nullptr && fs->GetFileSystemType() == kFsRaw;
}

// Where a file's data begins on the device: its first run through the
// file system's location; none for resident, sparse-first or run-less data.
std::optional<std::uint64_t> FirstDataSector(const IFileProperties& file, std::uint64_t first, std::uint64_t spc) {
  const IDataRunList* runs = file.GetDataRunList();
  if (runs == nullptr || runs->IsResident() || runs->Runs().empty()) return std::nullopt;
  const std::int64_t start = runs->Runs().front().start;
  if (start < 0 || spc == 0 || static_cast<std::uint64_t>(start) > (UINT64_MAX - first) / spc) return std::nullopt;
  return first + static_cast<std::uint64_t>(start) * spc;
}

struct PhotoRule {
  const std::vector<int>& enabled;
  const RawFileSet* carved;
  std::uint64_t first;
  std::uint64_t spc;

  bool Keeps(const IFileProperties& file) const {
    if (IsEnabledType(file, enabled)) return true;
    if (carved == nullptr) return false;
    const std::optional<std::uint64_t> at = FirstDataSector(file, first, spc);
    const CRawFileInfo* found = at ? FindRawFile(*carved, *at) : nullptr;
    return found != nullptr && std::find(enabled.begin(), enabled.end(), found->type) != enabled.end();
  }
};

}  // namespace

bool KeepPhotosOfFileSystem(CFileNode* fileSystem, const CSearchedPartitionInfo& candidate, RawFileIterator* carved,
                            IStorageDev* device, IDIRBuildCallback* callback) {
  if (fileSystem == nullptr) return false;
  // The build's own "Raw Files" go: they left out the carved files that
  // any file of the tree covers, shown or not.
  for (CFileNode* child = fileSystem->firstChild; child != nullptr;) {
    CFileNode* next = child->nextSibling;
    if (IsRawFileSystem(child)) {
      fileSystem->RemoveChild(child);
      FreeTree(child, true);
    }
    child = next;
  }
  std::uint64_t first = 0;
  int spc = 0;
  if (!fileSystem->GetPartitionLocation(first, spc) || spc <= 0) return PruneToEnabledTypes(fileSystem);
  const PhotoRule rule{GetScanOptions().rawFileTypes, RawFileSetOf(carved), first, static_cast<std::uint64_t>(spc)};
  Prune(fileSystem, [&](const IFileProperties& file) { return rule.Keeps(file); });

  // The carved files that no shown file covers, over the candidate's
  // clusters (from the file system's location to the candidate's end).
  const std::int64_t end = candidate.originalFirstSector + candidate.sectorCount;
  const std::int64_t clusters =
      end > static_cast<std::int64_t>(first) ? (end - static_cast<std::int64_t>(first)) / spc : 0;
  ClusterBits bits;
  std::unique_ptr<CClusterUseBitMap> used = BuildClusterUseBitMap(fileSystem, bits, clusters);
  if (carved != nullptr && used != nullptr) {
    FileSystemTreePtr raw = BuildRawFileTree(device, carved, used.get(), callback, false);
    if (raw && raw->firstChild) fileSystem->AddChild(raw.release());
  }
  return fileSystem->firstChild != nullptr;
}

void AppendChild(CFileNode* parent, CFileNode* child) {
  if (parent == nullptr || child == nullptr || child == parent) return;
  if (child->parent != nullptr) child->parent->RemoveChild(child);
  child->parent = parent;
  child->nextSibling = nullptr;
  if (parent->firstChild == nullptr) {
    parent->firstChild = child;
    return;
  }
  CFileNode* last = parent->firstChild;
  while (last->nextSibling != nullptr) last = last->nextSibling;
  last->nextSibling = child;
}

std::optional<std::uint64_t> FirstDataSectorOf(const CFileNode& node) {
  const IFileProperties* p = node.properties;
  if (p == nullptr || p->IsDirectory()) return std::nullopt;
  const IDataRunList* runs = p->GetDataRunList();
  if (runs == nullptr || runs->Runs().empty() || runs->Runs().front().length <= 0) return std::nullopt;
  std::uint64_t partitionStart = 0;
  int spc = 0;
  if (!node.GetPartitionLocation(partitionStart, spc) || spc <= 0) return std::nullopt;
  return FirstDataSector(*p, partitionStart, static_cast<std::uint64_t>(spc));
}

void ForEachFile(CFileNode* root, const std::function<void(CFileNode&, CFilePropertiesBase&)>& visit) {
  if (root == nullptr) return;
  std::vector<CFileNode*> pending{root};
  while (!pending.empty()) {
    CFileNode* node = pending.back();
    pending.pop_back();
    for (CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      if (c->firstChild != nullptr) pending.push_back(c);
      auto* p = dynamic_cast<CFilePropertiesBase*>(c->properties);
      if (p != nullptr && !p->IsDirectory()) visit(*c, *p);
    }
  }
}

void TakeCaptureTimesFromRawFiles(CFileNode* root, const RawFileSet& found) {
  if (found.empty()) return;
  ForEachFile(root, [&](CFileNode& c, CFilePropertiesBase& p) {
    if (p.GetTakenTime() != 0) return;
    const std::optional<std::uint64_t> sector = FirstDataSectorOf(c);
    if (!sector) return;
    if (const CRawFileInfo* record = FindRawFile(found, *sector); record != nullptr && record->taken != 0)
      p.SetTakenTime(record->taken);
  });
}

bool AttachRawFiles(RawFileIterator* files, IStorageDev* device, CFileNode* parent, IDIRBuildCallback* callback) {
  if (parent == nullptr) return false;
  FileSystemTreePtr raw = BuildRawFileTree(device, files, nullptr, callback, true);
  if (!raw) return false;
  parent->AddChild(raw.release());
  return true;
}

namespace {

// Entries added at most, per file and in all: a device that holds carved
// files on the same low 16 bits every 65536 sectors, below a tree whose
// files all start on those bits, must not make the tree grow without end.
constexpr std::size_t kMaxAlternativesPerFile = 16;
constexpr std::size_t kMaxAlternatives = 65536;

// Low 16 bits of a sector number: what survives of a FAT32 first cluster
// whose high word was lost, counted in 512-byte clusters.
std::uint64_t Low16(std::uint64_t sector) { return sector & 0xFFFF; }

// name with "#2" inserted before its last "."; unchanged without one.
std::u16string AlternativeName(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  std::u16string result(name);
  if (dot != std::u16string_view::npos) result.insert(dot, u"#2");
  return result;
}

struct AlternativeContext {
  const CFATSearchedPartitionInfo& candidate;
  std::multimap<std::uint64_t, const CRawFileInfo*> byLow16;
  std::size_t added = 0;
};

// The alternatives of one file, linked after it; returns the last node
// linked (the file itself when none was).
CFileNode* AddAlternativesOf(CFileNode* file, AlternativeContext& ctx) {
  const auto* props = dynamic_cast<const CFATFileProperties*>(file->properties);
  if (props == nullptr) return file;
  const IDataRunList* runs = props->GetDataRunList();
  if (runs == nullptr || runs->Runs().empty()) return file;
  const FileTypeEntry* type = FindFileTypeOfName(props->GetNameView());
  if (type == nullptr) return file;
  const std::int64_t spc = ctx.candidate.sectorsPerCluster & 0xFF;
  if (spc <= 0 || ctx.candidate.firstSector < 0) return file;
  const std::int64_t firstRun = runs->Runs().front().start;
  if (firstRun < 0 || firstRun > (INT64_MAX - ctx.candidate.firstSector) / spc) return file;
  const auto own = static_cast<std::uint64_t>(ctx.candidate.firstSector + spc * firstRun);
  const std::uint64_t clusterBytes = static_cast<std::uint64_t>(spc) * 512;
  const std::uint64_t size = static_cast<std::uint64_t>(props->GetSize()) & 0xFFFFFFFFu;
  const auto length = static_cast<std::int64_t>((size + clusterBytes - 1) / clusterBytes);

  CFileNode* after = file;
  const auto [from, to] = ctx.byLow16.equal_range(Low16(own));
  std::size_t ofThisFile = 0;
  for (auto it = from; it != to; ++it) {
    if (ofThisFile == kMaxAlternativesPerFile || ctx.added == kMaxAlternatives) break;
    const CRawFileInfo& raw = *it->second;
    if (raw.startSector == own || raw.type != type->type) continue;
    auto* copy =
        new CFATFileProperties(AlternativeName(props->GetNameView()), props->GetAttributes(), props->GetStatus());
    copy->SetSize(props->GetSize());
    FileTime created = 0, written = 0, accessed = 0;
    props->GetCreationTime(created);
    props->GetWriteTime(written);
    props->GetAccessTime(accessed);
    copy->SetTimes(created, written, accessed);
    copy->SetCheckState(props->GetCheckState());
    copy->SetFirstCluster(props->GetFirstCluster());
    copy->SetParentCluster(props->GetParentCluster());
    auto extent = std::make_unique<CFATDataRunList>();
    extent->AddRun(
        static_cast<std::int64_t>(raw.startSector - static_cast<std::uint64_t>(ctx.candidate.firstSector)) / spc,
        length);
    copy->SetDataRuns(std::move(extent));
    auto* node = new CFileNode(copy);
    node->parent = after->parent;
    node->nextSibling = after->nextSibling;
    after->nextSibling = node;
    after = node;
    ++ctx.added;
    ++ofThisFile;
  }
  return after;
}

void WalkForAlternatives(CFileNode* folder, AlternativeContext& ctx) {
  for (CFileNode* child = folder->firstChild; child != nullptr; child = child->nextSibling) {
    const IFileProperties* p = child->properties;
    if (child->firstChild != nullptr || p == nullptr || p->IsDirectory()) {
      // The "Raw Files" tree holds the carved files themselves.
      if (child->GetFileSystemType() != kFsRaw) WalkForAlternatives(child, ctx);
      continue;
    }
    child = AddAlternativesOf(child, ctx);
  }
}

}  // namespace

std::size_t AddFat32Alternatives(CFileNode* fileSystemNode, const CFATSearchedPartitionInfo& candidate,
                                 const RawFileSet& files) {
  if (fileSystemNode == nullptr) return 0;
  AlternativeContext ctx{candidate, {}, 0};
  std::int64_t end = 0;
  if (__builtin_add_overflow(candidate.originalFirstSector, candidate.sectorCount, &end)) end = INT64_MAX;
  for (const std::unique_ptr<CRawFileInfo>& f : files) {
    const auto s = static_cast<std::int64_t>(std::min<std::uint64_t>(f->startSector, INT64_MAX));
    if (s > candidate.firstSector && s <= end) ctx.byLow16.emplace(Low16(f->startSector), f.get());
  }
  if (ctx.byLow16.empty()) return 0;
  WalkForAlternatives(fileSystemNode, ctx);
  return ctx.added;
}

}  // namespace tarnwick
