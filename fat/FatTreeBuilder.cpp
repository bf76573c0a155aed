#include "fat/FatTreeBuilder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>

#include "core/Text.h"
#include "core/Texts.h"
#include "fat/DeletedFilePlacement.h"
#include "fat/DeletedJpegCheck.h"
#include "fat/FatBootSector.h"
#include "fat/FatLayout.h"
#include "fat/FatTime.h"
#include "raw/FileTypeRegistry.h"
#include "raw/JpegAnalyser.h"
#include "platform/Log.h"
#include "scan/DirBuildCallback.h"
#include "scan/FileSystemType.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace fat;

namespace {

// Chain values from this one on end a directory.
constexpr std::uint32_t kEndOfDirectoryChain = 0x0FFFFFF8;
// An existing file's chain goes on while the next cluster lies in [2, this].
constexpr std::uint32_t kLastChainValue = 0x0FFFFFF7;

const char* TypeName(int fatType) {
  switch (fatType) {
    case kFsFat12:
      return "FAT12";
    case kFsFat16:
      return "FAT16";
    case kFsFat32:
      return "FAT32";
    default:
      return "UNKNOWN";
  }
}

CFATFileProperties* FatProperties(const CFileNode* node) {
  return node ? dynamic_cast<CFATFileProperties*>(node->properties) : nullptr;
}

std::uint8_t StatusOf(const CFileNode* node) { return node && node->properties ? node->properties->GetStatus() : 0; }

bool IsDirectoryNode(const CFileNode* node) { return node->properties && node->properties->IsDirectory(); }

FileTime WriteTimeOf(const CFileNode* node) {
  FileTime t = 0;
  if (node->properties) node->properties->GetWriteTime(t);
  return t;
}

// Whether new node n takes the first cluster over from existing node e.
bool NewEntryWins(const CFileNode* e, const CFileNode* n) {
  const std::uint8_t es = StatusOf(e), ns = StatusOf(n);
  if (es & kStatusLostFolder) return !(ns & kStatusLostFolder);
  if (!(es & kStatusDeleted)) return false;
  if (ns & kStatusLostFolder) return false;
  if (!(ns & kStatusDeleted)) return true;
  return WriteTimeOf(n) > WriteTimeOf(e);
}

bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* a = node; a; a = a->parent)
    if (a == candidate) return true;
  return false;
}

}  // namespace

// The optional callback. Each call answers whether the build may go on.
class FATTreeBuilder::Progress {
 public:
  explicit Progress(IDIRBuildCallback* callback) : callback_(callback) {}

  bool BeginStage(int textId, std::int64_t total) {
    if (!callback_) return true;
    return callback_->BeginStage(callback_->LoadText(textId), total) != kBuildCancelled;
  }
  bool SetPosition(std::int64_t position) { return !callback_ || callback_->SetPosition(position) != kBuildCancelled; }
  bool GoOn() { return !callback_ || callback_->PollCancel() != kBuildCancelled; }
  void Reset() {
    if (callback_) callback_->ResetProgress();
  }

 private:
  IDIRBuildCallback* callback_;
};

// ---- layout and boot sector ----

bool ComputeFatLayout(std::uint64_t partitionStart, const FATBootSector& boot, FatVolumeLayout& layout) {
  const auto dataStart = GetFirstDataSector(partitionStart, boot);
  if (!boot.IsFat() || !dataStart) return false;
  layout = FatVolumeLayout{};
  layout.fatType = boot.GetType();
  layout.partitionStart = partitionStart;
  layout.sectorsPerCluster = boot.SectorsPerCluster();
  layout.dataStart = *dataStart;
  layout.totalSectors = boot.TotalSectors();
  layout.fatSectors = boot.FatSize();
  layout.reservedSectors = boot.ReservedSectors();
  if (layout.fatType == kFsFat32) {
    layout.rootCluster = boot.RootCluster();
  } else {
    layout.rootStart = GetRootDirectoryStart(partitionStart, boot);
    layout.rootSectors = GetRootDirectorySectors(boot);
  }
  return true;
}

bool AcceptFatBootSector(IStorageDev& device, std::uint64_t partitionStart, const FATBootSector& boot) {
  if (!boot.IsFat()) return false;
  if (std::uint64_t{boot.TotalSectors()} < std::uint64_t{boot.FatSize()} * boot.NumberOfFats()) return false;
  const std::uint64_t firstFat = partitionStart + boot.ReservedSectors();
  std::uint8_t sector[kSectorBytes];
  for (const std::uint64_t at : {firstFat, firstFat + boot.FatSize()}) {
    if (device.ReadSectors(sector, at, 1) && IsFATHeaderSector(ByteView(sector, sizeof sector))) return true;
  }
  return false;
}

CFATSearchedPartitionInfo MakeFatPartitionInfo(std::uint64_t partitionStart, int fatType, const ScanOptions& options) {
  CFATSearchedPartitionInfo info;
  info.fileSystemType = fatType;
  info.originalFirstSector = static_cast<std::int64_t>(partitionStart);
  info.firstSector = static_cast<std::int64_t>(partitionStart);
  info.evidence = fatType == kFsFat32 ? (kFatEvidenceFat32Boot | kFatEvidenceFat32BackupBoot)
                                      : (kFatEvidenceFat12Boot | kFatEvidenceFat16Boot);
  if (options.useFirstFat) info.evidence |= kFatEvidenceFirstFat | kFatEvidenceUseFirstFat;
  if (options.useSecondFat) info.evidence |= kFatEvidenceSecondFat | kFatEvidenceUseSecondFat;
  return info;
}

// ---- builder ----

FATTreeBuilder::FATTreeBuilder(IStorageDev& device, IDIRBuildCallback* callback)
    : device_(device), progress_(std::make_unique<Progress>(callback)), checks_(FatEntryChecksFrom(GetScanOptions())) {}

FATTreeBuilder::~FATTreeBuilder() = default;

void FATTreeBuilder::SetListing(const FatTreeOptions& options) {
  listExistingFiles_ = options.listExistingFiles;
  includeTypes_ = options.includeTypes;
  excludeTypes_ = options.excludeTypes;
  contentDevice_ = options.contentDevice;
}

void FATTreeBuilder::Setup(const FatVolumeLayout& layout, std::unique_ptr<CTwoFATTable> fat, bool rootEnabled) {
  layout_ = layout;
  fat_ = fat ? std::move(fat) : std::make_unique<CTwoFATTable>(nullptr, nullptr);
  rootEnabled_ = rootEnabled;
  const std::uint64_t spc = layout.sectorsPerCluster;
  const std::uint64_t end = std::min(layout.partitionStart + layout.totalSectors, device_.GetSectorCount());
  // A cluster cut by the device's end still counts: its first sectors exist.
  clusterCount_ = spc && end > layout.dataStart ? (end - layout.dataStart + spc - 1) / spc : 0;
  // No entry can name a cluster past the last data cluster number: a boot
  // sector that claims more (up to 2^32 sectors of one sector each) must not
  // size the bitmap of used clusters beyond what can be named (32 MiB).
  clusterCount_ = std::min<std::uint64_t>(clusterCount_, std::uint64_t{kLastDataCluster} - kFirstDataCluster + 1);
  const std::uint64_t bits = clusterCount_ + 3;
  clusterBits_.assign(static_cast<std::size_t>((bits + 63) / 64), 0);
  clusterUse_ = std::make_unique<CClusterUseBitMap>(clusterBits_, layout.dataStart,
                                                    static_cast<std::uint32_t>(spc), static_cast<std::int64_t>(bits));
}

FileSystemTreePtr FATTreeBuilder::MakeRootNode(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "%d %s", number, TypeName(layout_.fatType));
  auto properties = std::make_unique<CFATFileProperties>(Widen(name), kAttrDirectory);
  properties->SetFirstCluster(0);
  properties->SetParentCluster(CFATFileProperties::kNoParentCluster);
  FileSystemTreePtr root(new CFileSystemNode(properties.release()));
  root->SetPartitionLocation(layout_.dataStart, static_cast<int>(layout_.sectorsPerCluster));
  root->SetFileSystemType(layout_.fatType);
  return root;
}

bool FATTreeBuilder::Poll() {
  if (state_ == kCancelled) return false;
  if (!progress_->GoOn()) Cancel();
  return state_ != kCancelled;
}

bool FATTreeBuilder::IsVolumeCluster(std::uint64_t cluster) const {
  return IsDataCluster(cluster) && cluster - kFirstDataCluster < clusterCount_;
}

void FATTreeBuilder::WalkTree() {
  if (!root_ || IsCancelled()) return;
  if (!progress_->SetPosition(1)) return Cancel();
  if (rootEnabled_) {
    if (layout_.fatType == kFsFat32) {
      ReadDirectory(layout_.rootCluster, root_, ReadMode::kRoot);
    } else if (layout_.rootSectors > 0) {
      buffer_.assign(std::size_t{layout_.rootSectors} * kSectorBytes, 0);
      if (device_.ReadSectors(buffer_.data(), layout_.rootStart, layout_.rootSectors))
        ParseEntries(ByteView(buffer_.data(), buffer_.size()), root_, false);
    }
  }
  WalkQueue();
}

void FATTreeBuilder::WalkQueue() {
  std::int64_t processed = 0;
  std::int64_t reported = 1;
  while (!queue_.empty() && !IsCancelled()) {
    const std::int64_t percent = processed * 100 / (processed + static_cast<std::int64_t>(queue_.size()));
    if (percent > reported) {
      reported = percent;
      if (!progress_->SetPosition(percent)) return Cancel();
    }
    CFileNode* node = queue_.front();
    queue_.pop_front();
    ++processed;
    if (node->firstChild) continue;
    const CFATFileProperties* properties = FatProperties(node);
    if (properties) ReadDirectory(properties->GetFirstCluster(), node, ReadMode::kSubdirectory);
  }
}

bool FATTreeBuilder::ReadLostCluster(std::uint32_t cluster, CFileNode* parent) {
  if (!parent || IsCancelled() || layout_.sectorsPerCluster == 0 || !IsVolumeCluster(cluster) ||
      visited_.count(cluster))
    return false;
  visited_.insert(cluster);
  const std::uint32_t spc = layout_.sectorsPerCluster;
  buffer_.assign(std::size_t{spc} * kSectorBytes, 0);
  const std::uint64_t sector = layout_.dataStart + std::uint64_t{cluster - kFirstDataCluster} * spc;
  if (!device_.ReadSectors(buffer_.data(), sector, spc)) return false;
  ParseEntries(ByteView(buffer_.data(), buffer_.size()), parent, true);
  return true;
}

void FATTreeBuilder::ReadDirectory(std::uint32_t firstCluster, CFileNode* parent, ReadMode mode) {
  if (!fat_ || layout_.sectorsPerCluster == 0) return;
  const std::uint32_t spc = layout_.sectorsPerCluster;
  const std::size_t clusterBytes = std::size_t{spc} * kSectorBytes;
  std::size_t carried = 0;
  bool firstPiece = true;
  // c was not named by the FAT: the folder's chain is gone (a deleted
  // folder, or a formatted volume whose FAT was cleared) and c is the
  // cluster after the last one read, taken only when it continues the
  // folder.
  bool continuing = false;
  std::size_t clustersRead = 0;
  std::uint32_t c = firstCluster;
  // c is a lost folder part the full scan found (MovedContinuation).
  bool moved = false;
  std::uint32_t last = 0;          // the last cluster read
  std::uint32_t highestNamed = 0;  // the highest first cluster its entries name
  // Where the folder goes on when the cluster after its last one does not
  // continue it; false when nowhere.
  auto elsewhere = [&]() {
    if (moved) return false;
    // A long name left open at the end of the last cluster (the bytes
    // carried at the start of the buffer), copied: the search reads.
    const std::vector<std::uint8_t> open(
        buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(carried, buffer_.size())));
    const std::optional<std::uint32_t> part =
        MovedContinuation(last, highestNamed, firstCluster, mode, ByteView(open.data(), open.size()));
    if (!part) return false;
    c = *part;
    moved = true;
    return true;
  };
  std::uint64_t folderBytes = 0;
  while (c != 0 && c < kEndOfDirectoryChain && IsVolumeCluster(c) && folderBytes < kMaxDirectoryBytes) {
    // A piece: consecutive clusters, up to 128 sectors.
    std::uint32_t count = 1;
    std::uint32_t current = c;
    std::uint32_t next = 0;
    for (;;) {
      // Without tables a folder is read a cluster at a time, each looked
      // at before the next is taken.
      const std::uint32_t n = consecutiveFolders_ ? current + 1 : fat_->NextCluster(current);
      if (consecutiveFolders_ || count * spc >= kPieceSectors || n != current + 1 || !IsVolumeCluster(n)) {
        next = n;
        break;
      }
      ++count;
      current = n;
    }
    if (!Poll()) return;
    // A cluster met a second time ends the directory. Tested before the
    // read, so that a loop through unreadable clusters ends as well.
    if (visited_.count(c)) return;
    // A guessed cluster the FAT gives to something else is not the folder's.
    if (continuing && next != 0) {
      if (elsewhere()) continue;
      return;
    }
    if (!continuing)
      for (std::uint32_t i = 0; i < count; ++i) visited_.insert(c + i);

    const std::size_t pieceBytes = std::size_t{count} * clusterBytes;
    buffer_.resize(carried + pieceBytes);
    const std::uint64_t sector = layout_.dataStart + std::uint64_t{c - kFirstDataCluster} * spc;
    if (!device_.ReadSectors(buffer_.data() + carried, sector, std::uint64_t{count} * spc)) {
      if (continuing) {
        if (elsewhere()) continue;
        return;
      }
      carried = 0;
      firstPiece = false;
      c = next;
      continue;
    }
    const ByteView piece(buffer_.data() + carried, pieceBytes);
    const ByteView head = piece.Sub(0, kEntrySize);
    if (continuing) {
      if (!ContinuesFolder(piece, firstCluster, mode)) {
        if (elsewhere()) continue;
        return;
      }
      visited_.insert(c);
    }
    moved = false;
    folderBytes += pieceBytes;
    if (firstPiece) {
      firstPiece = false;
      const bool hasDots = IsDotEntry(head, 1);
      const bool hasDotDot = IsDotEntry(piece.Sub(kEntrySize, kEntrySize), 2);
      if (mode == ReadMode::kRoot ? (hasDots || hasDotDot) : (!hasDots || !hasDotDot)) return;
    } else if (consecutiveFolders_ && (IsDotEntry(head, 1) || !PassesRelaxedEntryTest(head, checks_))) {
      return;  // another folder, or no folder at all
    }
    if (consecutiveFolders_) {
      // An end mark ends the folder after this cluster, as does its size.
      bool ends = ++clustersRead >= kMaxFolderEntries * kEntrySize / (std::size_t{spc} * kSectorBytes);
      for (std::size_t at = carried; at + kEntrySize <= buffer_.size() && !ends; at += kEntrySize)
        ends = buffer_[at] == 0;
      if (ends || !IsVolumeCluster(next)) next = 0;
    }
    // The chain ends in a free entry while the last cluster is full: the
    // folder may go on in the next cluster.
    last = c + count - 1;
    highestNamed = std::max(highestNamed, HighestNamedCluster(piece));
    const bool full = !HasEndEntry(piece.Sub(pieceBytes - clusterBytes, clusterBytes));
    continuing = !consecutiveFolders_ && next == 0 && full && last < kLastDataCluster;
    if (continuing) next = last + 1;

    const ByteView all(buffer_.data(), buffer_.size());
    const std::int64_t open = ParseEntries(all, parent, false);
    if (open < 0 || IsCancelled()) return;
    const std::size_t leftover = buffer_.size() - static_cast<std::size_t>(open);
    if (leftover >= 1 && leftover <= kMaxCarriedBytes) {
      std::copy(buffer_.begin() + open, buffer_.end(), buffer_.begin());
      carried = leftover;
    } else {
      carried = 0;
    }
    c = next;
  }
}

std::uint32_t FATTreeBuilder::HighestNamedCluster(ByteView entries) const {
  std::uint32_t highest = 0;
  for (std::size_t at = 0; entries.Has(at, kEntrySize); at += kEntrySize) {
    const ByteView entry = entries.Sub(at, kEntrySize);
    if (entry.u8(kEntryName) == kEndMark) break;
    if (!PassesRelaxedEntryTest(entry, checks_) || IsLongNameEntry(entry) || entry.u8(kEntryName) == '.') continue;
    highest = std::max(highest, EntryFirstCluster(entry));
  }
  return highest;
}

std::optional<std::uint32_t> FATTreeBuilder::MovedContinuation(std::uint32_t last, std::uint32_t highestNamed,
                                                               std::uint32_t folderCluster, ReadMode mode,
                                                               ByteView open) {
  const std::uint32_t after = std::max(last, highestNamed);
  const std::uint32_t spc = layout_.sectorsPerCluster;
  std::vector<std::uint8_t> bytes(std::size_t{spc} * kSectorBytes);
  int tried = 0;
  for (auto it = std::upper_bound(lostParts_.begin(), lostParts_.end(), after);
       it != lostParts_.end() && tried < kMaxMovedTries; ++it) {
    const std::uint32_t part = *it;
    if (visited_.count(part) || !IsVolumeCluster(part) || fat_->NextCluster(part) != 0) continue;
    ++tried;
    const std::uint64_t sector = layout_.dataStart + std::uint64_t{part - kFirstDataCluster} * spc;
    if (!device_.ReadSectors(bytes.data(), sector, spc)) continue;
    const ByteView view(bytes.data(), bytes.size());
    if (!ContinuesFolder(view, folderCluster, mode)) continue;
    // A long name begun at the end of the last cluster goes on here: with
    // its next piece, or with the 8.3 entry it belongs to.
    if (!open.empty()) {
      const ByteView head = view.Sub(0, kEntrySize);
      if (IsLongNameEntry(head)) {
        if (head.u8(kLongNameChecksum) != open.u8(kLongNameChecksum)) continue;
      } else {
        std::vector<std::uint8_t> joined(open.data(), open.data() + open.size());
        joined.insert(joined.end(), bytes.begin(), bytes.begin() + kEntrySize);
        if (MatchingLongName(ByteView(joined.data(), joined.size()), 0, open.size()).empty()) continue;
      }
    }
    return part;
  }
  return std::nullopt;
}

bool FATTreeBuilder::HasEndEntry(ByteView entries) {
  for (std::size_t at = 0; entries.Has(at, kEntrySize); at += kEntrySize)
    if (entries.u8(at + kEntryName) == kEndMark) return true;
  return false;
}

bool FATTreeBuilder::ContinuesFolder(ByteView cluster, std::uint32_t folderCluster, ReadMode mode) {
  // What the ".." entry of a subfolder of this folder holds.
  const std::uint32_t parentMark = mode == ReadMode::kRoot ? 0 : folderCluster;
  std::uint8_t sector[kSectorBytes];
  bool ended = false;
  for (std::size_t at = 0; cluster.Has(at, kEntrySize); at += kEntrySize) {
    const ByteView entry = cluster.Sub(at, kEntrySize);
    if (entry.u8(kEntryName) == kEndMark) {
      // The folder cannot end before its first entry here; after its end
      // a folder cluster holds nothing.
      if (at == 0) return false;
      ended = true;
      continue;
    }
    if (ended || !PassesRelaxedEntryTest(entry, checks_)) return false;
    if (IsLongNameEntry(entry) || IsVolumeLabelEntry(entry)) continue;
    // A "." or ".." entry begins another folder.
    if (entry.u8(kEntryName) == '.') return false;
    if (!IsDirectoryEntry(entry) || IsDeletedEntry(entry)) continue;
    // A live subfolder names its parent in its ".." entry.
    const std::uint32_t sub = EntryFirstCluster(entry);
    if (!IsVolumeCluster(sub)) continue;
    const std::uint64_t at2 = layout_.dataStart + std::uint64_t{sub - kFirstDataCluster} * layout_.sectorsPerCluster;
    if (!device_.ReadSectors(sector, at2, 1)) continue;
    const ByteView first(sector, sizeof sector);
    const ByteView dotDot = first.Sub(kEntrySize, kEntrySize);
    if (!IsDotEntry(first.Sub(0, kEntrySize), 1) || !IsDotEntry(dotDot, 2)) continue;
    const std::uint32_t named = EntryFirstCluster(dotDot);
    if (named != parentMark && named != folderCluster) return false;
  }
  return true;
}

std::int64_t FATTreeBuilder::ParseEntries(ByteView buffer, CFileNode* parent, bool lostDirectory) {
  const CFATFileProperties* parentProperties = FatProperties(parent);
  const std::uint32_t parentCluster = parentProperties ? parentProperties->GetFirstCluster() : 0;
  const bool parentDeleted = (StatusOf(parent) & kStatusDeleted) != 0;
  const std::uint64_t spc = layout_.sectorsPerCluster;

  // Where the open long-name sequence began; kNone when none is open. (A
  // plain index: GCC 12 at -Os takes an optional here for uninitialized.)
  constexpr std::size_t kNone = SIZE_MAX;
  std::size_t sequence = kNone;
  int dots = 0;
  for (std::size_t offset = 0; buffer.Has(offset, kEntrySize) && !IsCancelled(); offset += kEntrySize) {
    const ByteView entry = buffer.Sub(offset, kEntrySize);
    if (!PassesRelaxedEntryTest(entry, checks_)) {
      sequence = kNone;
      if (lostDirectory) return static_cast<std::int64_t>(buffer.size());
      continue;
    }
    if (IsLongNameEntry(entry)) {
      if (sequence == kNone) sequence = offset;
      continue;
    }
    if (IsVolumeLabelEntry(entry)) {
      // A deleted label entry is no longer the volume's label.
      if (!lostDirectory && root_ && !IsDeletedEntry(entry)) root_->SetLabel(ShortEntryName(entry, false));
      sequence = kNone;
      continue;
    }
    if (entry.u8(kEntryName) == '.') {
      sequence = kNone;
      if (dots >= 2) return -1;
      ++dots;
      continue;
    }
    // The long name's entries begin where the open sequence began, or at
    // the short entry itself.
    const std::size_t from = sequence == kNone ? offset : sequence;
    sequence = kNone;
    if (!listExistingFiles_ && !parentDeleted && !IsDirectoryEntry(entry) && !IsDeletedEntry(entry)) continue;
    const std::uint32_t c = EntryFirstCluster(entry);
    if (c > kFirstDataCluster && (std::uint64_t{c} - kFirstDataCluster) * spc > layout_.totalSectors) {
      if (lostDirectory) return static_cast<std::int64_t>(buffer.size());
      continue;
    }
    if (c == parentCluster) continue;
    MakeNode(buffer, from, offset, parent, parentCluster, lostDirectory);
  }
  return static_cast<std::int64_t>(sequence == kNone ? buffer.size() : sequence);
}

void FATTreeBuilder::MakeNode(ByteView buffer, std::size_t from, std::size_t shortEntry, CFileNode* parent,
                              std::uint32_t parentCluster, bool lostDirectory) {
  const ByteView entry = buffer.Sub(shortEntry, kEntrySize);
  TreePtr node;
  try {
    // A long name counts only when its pieces carry the checksum of this
    // entry's 8.3 name: pieces of another entry (left over in a reused
    // slot, or met at the end of a cluster that does not continue this
    // folder) give way to the 8.3 name.
    std::u16string name = from < shortEntry ? MatchingLongName(buffer, from, shortEntry) : std::u16string();
    if (name.size() > kMaxLongName || !IsUsableLongName(name)) name = FileEntryShortName(entry);

    auto properties = std::make_unique<CFATFileProperties>();
    properties->SetName(name);
    properties->SetSize(EntryFileSize(entry));
    properties->SetAttributes(entry.u8(kEntryAttributes).value_or(0));
    const auto le16 = [&](std::size_t offset) -> std::uint16_t { return entry.le16(offset).value_or(0); };
    properties->SetTimes(DosDateTimeToFileTime(le16(kEntryCreationDate), le16(kEntryCreationTime)),
                         DosDateTimeToFileTime(le16(kEntryWriteDate), le16(kEntryWriteTime)),
                         DosDateTimeToFileTime(le16(kEntryAccessDate), 0));
    std::uint8_t status = IsDeletedEntry(entry) ? kStatusDeleted : 0;
    if (StatusOf(parent) & kStatusDeleted) status |= kStatusDeleted;
    properties->SetStatus(status);
    properties->SetEntryFree(IsDeletedEntry(entry));
    properties->SetParentCluster(parentCluster);
    properties->SetFirstCluster(EntryFirstCluster(entry));
    node.reset(new CFileNode(properties.release()));
  } catch (const std::bad_alloc&) {
    WriteLog(3, "DisposeFileProperty fail.");
    return;
  }

  auto* properties = FatProperties(node.get());
  const std::uint32_t c = properties->GetFirstCluster();
  if (properties->IsDirectory()) {
    if (!PlaceDirectory(node, parent, c, lostDirectory)) return;
  } else {
    if (!PassesTypeLists(properties->GetNameView())) return;
    std::unique_ptr<CFATDataRunList> runs = (properties->GetStatus() & kStatusDeleted)
                                                ? DeletedFileRuns(c, properties->GetSize())
                                                : ExistingFileRuns(c, properties->GetSize());
    if (runs) MarkClusters(*runs);
    properties->SetDataRuns(std::move(runs));
  }
  parent->AddChild(node.release());
}

bool FATTreeBuilder::PlaceDirectory(TreePtr& node, CFileNode* parent, std::uint32_t cluster, bool lostDirectory) {
  const auto found = directoryMap_.find(cluster);
  if (found == directoryMap_.end()) {
    directoryMap_[cluster] = node.get();
    queue_.push_back(node.get());
    return true;
  }
  CFileNode* existing = found->second;
  // An entry inside the existing directory's own subtree that names it
  // again would make the directory its own ancestor: the entry is dropped.
  if (existing == root_ || IsAncestorOrSelf(existing, parent) || !NewEntryWins(existing, node.get())) return false;

  if (lostDirectory) {
    auto* newProperties = FatProperties(node.get());
    const auto* oldProperties = FatProperties(existing);
    newProperties->SetParentCluster(oldProperties ? oldProperties->GetParentCluster()
                                                  : CFATFileProperties::kNoParentCluster);
    delete existing->properties;
    existing->properties = node->properties;
    node->properties = nullptr;
    return false;
  }

  if (existing->parent) existing->parent->RemoveChild(existing);
  std::vector<CFileNode*> children;
  for (CFileNode* child = existing->firstChild; child; child = child->nextSibling) children.push_back(child);
  // Added from the tail, so that the list keeps its order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    existing->RemoveChild(*it);
    node->AddChild(*it);
  }
  found->second = node.get();
  queue_.erase(std::remove(queue_.begin(), queue_.end(), existing), queue_.end());
  FreeTree(existing, true);
  queue_.push_back(node.get());
  return true;
}

bool FATTreeBuilder::PassesTypeLists(std::u16string_view name) const {
  if (!includeTypes_ && !excludeTypes_) return true;
  const FileTypeEntry* type = FindFileTypeOfName(name);
  auto listed = [&](const std::vector<int>& list) {
    return type && std::find(list.begin(), list.end(), type->type) != list.end();
  };
  if (includeTypes_ && !listed(*includeTypes_)) return false;
  if (excludeTypes_ && listed(*excludeTypes_)) return false;
  return true;
}

std::unique_ptr<CFATDataRunList> FATTreeBuilder::DeletedFileRuns(std::uint32_t firstCluster, std::int64_t size) const {
  if (firstCluster < kFirstDataCluster || !fat_) return nullptr;
  const std::uint64_t spc = layout_.sectorsPerCluster;
  const std::int64_t clusterBytes = static_cast<std::int64_t>(spc * kSectorBytes);
  FatRunCollector runs;
  std::int64_t gathered = 0;
  // The guess stops at the volume's end and at the device's end: the part
  // of the file beyond the device does not exist, and the recovery reports
  // it missing.
  for (std::uint64_t cluster = firstCluster; gathered < size && cluster <= UINT32_MAX &&
                                             (cluster - kFirstDataCluster) * spc < layout_.totalSectors &&
                                             cluster - kFirstDataCluster < clusterCount_;
       ++cluster) {
    // A cluster that ends another file's chain is passed over.
    if (fat_->NextCluster(static_cast<std::uint32_t>(cluster)) == kAllOnes) continue;
    runs.Add(static_cast<std::int64_t>(cluster - kFirstDataCluster), 1);
    gathered += clusterBytes;
  }
  return runs.Take();
}

std::unique_ptr<CFATDataRunList> FATTreeBuilder::ExistingFileRuns(std::uint32_t firstCluster, std::int64_t size) const {
  if (firstCluster < kFirstDataCluster || !fat_) return nullptr;
  const std::uint64_t spc = layout_.sectorsPerCluster;
  const std::int64_t clusterBytes = static_cast<std::int64_t>(spc * kSectorBytes);
  if (clusterBytes == 0) return nullptr;
  // Whether a run of length clusters from start lies inside the volume.
  const auto inside = [&](std::uint64_t start, std::uint64_t length) {
    return (start - kFirstDataCluster + length) * spc <= layout_.totalSectors;
  };
  FatRunCollector runs;
  std::int64_t earlier = 0;  // bytes of the runs added so far
  std::uint64_t start = firstCluster;
  std::uint64_t length = 1;
  std::uint32_t current = firstCluster;
  for (;;) {
    const std::uint32_t n = fat_->NextCluster(current);
    // The chain ends, or the run already holds the rest of the file.
    const bool covered = earlier + static_cast<std::int64_t>(length) * clusterBytes >= size;
    if (n < kFirstDataCluster || n > kLastChainValue || (n == current + 1 && covered)) {
      const std::int64_t rest = size - earlier;
      length = rest > 0 ? static_cast<std::uint64_t>((rest + clusterBytes - 1) / clusterBytes) : 0;
      if (!inside(start, length)) return nullptr;
      runs.Add(static_cast<std::int64_t>(start - kFirstDataCluster), static_cast<std::int64_t>(length));
      break;
    }
    if (n == current + 1) {
      ++length;
      current = n;
      continue;
    }
    if (!inside(start, length)) return nullptr;
    runs.Add(static_cast<std::int64_t>(start - kFirstDataCluster), static_cast<std::int64_t>(length));
    earlier += static_cast<std::int64_t>(length) * clusterBytes;
    if (earlier >= size) break;
    start = n;
    length = 1;
    current = n;
  }
  return runs.Take();
}

void FATTreeBuilder::MarkClusters(const IDataRunList& runs) {
  if (!clusterUse_) return;
  const std::int64_t count = clusterUse_->GetClusterCount();
  for (const DataRun& run : runs.Runs()) {
    const std::int64_t end = std::min(run.start + run.length, count);
    for (std::int64_t r = std::max<std::int64_t>(run.start, 0); r < end; ++r) clusterUse_->MarkCluster(r);
  }
}

void FATTreeBuilder::PlaceDeletedFiles(CFileNode* root) {
  if (!root || !fat_ || (!fat_->First() && !fat_->Second()) || clusterCount_ == 0) return;
  const std::int64_t clusterBytes = static_cast<std::int64_t>(std::uint64_t{layout_.sectorsPerCluster} * kSectorBytes);
  if (clusterBytes <= 0) return;
  ClusterPlacementInput input;
  input.clusterCount = clusterCount_;
  // The same clusters the contiguous guess passes over.
  input.passedOver = [this](std::uint32_t cluster) { return fat_->NextCluster(cluster) == kAllOnes; };
  for (const std::uint32_t c : visited_)
    if (IsVolumeCluster(c)) input.held.push_back(DataRun{static_cast<std::int64_t>(c - kFirstDataCluster), 1});
  std::vector<CFATFileProperties*> deleted;
  std::deque<CFileNode*> pending{root};
  while (!pending.empty()) {
    CFileNode* node = pending.front();
    pending.pop_front();
    for (CFileNode* child = node->firstChild; child; child = child->nextSibling) pending.push_back(child);
    CFATFileProperties* p = node == root ? nullptr : FatProperties(node);
    if (!p) continue;
    const IDataRunList* runs = p->GetDataRunList();
    if (!p->IsDirectory() && (p->GetStatus() & kStatusDeleted)) {
      if (p->GetSize() <= 0 || !runs) continue;
      deleted.push_back(p);
      input.files.push_back(
          {p->GetFirstCluster(), static_cast<std::uint64_t>((p->GetSize() + clusterBytes - 1) / clusterBytes)});
      continue;
    }
    if (p->GetFirstCluster() >= kFirstDataCluster) input.otherStarts.push_back(p->GetFirstCluster());
    // A live file holds its chain.
    if (runs && !p->IsDirectory())
      for (const DataRun& r : runs->Runs()) input.held.push_back(r);
  }
  if (deleted.empty()) return;
  std::vector<DeletedJpegCheck::File> files;
  for (const CFATFileProperties* p : deleted) {
    const FileTypeEntry* type = FindFileTypeOfName(p->GetNameView());
    files.push_back({static_cast<std::uint64_t>(p->GetSize()), type && type->type == kJpegType});
  }
  const std::uint32_t spc = layout_.sectorsPerCluster;
  IStorageDev& content = contentDevice_ ? *contentDevice_ : device_;
  DeletedJpegCheck check(
      [this, spc, &content](std::uint64_t cluster, std::vector<std::uint8_t>& out) {
        if (!IsVolumeCluster(cluster)) return false;
        const std::size_t at = out.size();
        out.resize(at + std::size_t{spc} * kSectorBytes);
        return content.ReadSectors(out.data() + at, layout_.dataStart + (cluster - kFirstDataCluster) * spc, spc);
      },
      static_cast<std::uint64_t>(clusterBytes), std::move(files));
  input.check = &check;
  const std::vector<PlacedFile> placed = tarnwick::PlaceDeletedFiles(input);
  for (std::size_t n = 0; n < deleted.size(); ++n) {
    if (!placed[n].placed || placed[n].runs.size() < 2) continue;
    auto runs = std::make_unique<CFATDataRunList>(placed[n].runs);
    MarkClusters(*runs);
    deleted[n]->SetDataRuns(std::move(runs));
  }
}

void FATTreeBuilder::TidyUp(CFileNode* root) {
  if (!root) return;
  std::deque<CFileNode*> directories{root};
  while (!directories.empty()) {
    CFileNode* directory = directories.front();
    directories.pop_front();
    for (CFileNode* child = directory->firstChild; child;) {
      CFileNode* next = child->nextSibling;
      if (IsDirectoryNode(child) && (StatusOf(child) & kStatusDeleted) && !child->firstChild) {
        // The directory map must not name a freed node.
        if (const CFATFileProperties* properties = FatProperties(child)) {
          const auto it = directoryMap_.find(properties->GetFirstCluster());
          if (it != directoryMap_.end() && it->second == child) directoryMap_.erase(it);
        }
        FreeTree(child, true);
      }
      child = next;
    }
    // The same small file listed twice, side by side: the one nearer the
    // head goes.
    for (CFileNode* a = directory->firstChild; a && a->nextSibling;) {
      CFileNode* b = a->nextSibling;
      const IFileProperties* pa = a->properties;
      const IFileProperties* pb = b->properties;
      const IDataRunList* ra = pa ? pa->GetDataRunList() : nullptr;
      const IDataRunList* rb = pb ? pb->GetDataRunList() : nullptr;
      if (ra && rb && pb->GetSize() <= 1024 && pa->GetSize() == pb->GetSize() &&
          pa->GetNameView() == pb->GetNameView() && !ra->Runs().empty() && !rb->Runs().empty() &&
          ra->Runs().front().start == rb->Runs().front().start)
        FreeTree(a, true);
      a = b;
    }
    for (CFileNode* child = directory->firstChild; child; child = child->nextSibling)
      if (IsDirectoryNode(child)) directories.push_back(child);
  }
}

// ---- the whole build ----

TreePtr BuildFatTree(IStorageDev& device, const CFATSearchedPartitionInfo& partition, const FatTreeOptions& options,
                     IDIRBuildCallback* callback) {
  return BuildFatTree(device, partition, options, callback, nullptr);
}

TreePtr BuildFatTree(IStorageDev& device, const CFATSearchedPartitionInfo& partition, const FatTreeOptions& options,
                     IDIRBuildCallback* callback, FatBuildReport* report) {
  if (report) *report = FatBuildReport{};
  try {
    // Asked first: some devices bound their reads by the length they report.
    (void)device.GetSectorCount();
    FATTreeBuilder builder(device, callback);
    FATTreeBuilder::Progress& progress = *builder.progress_;
    if (!progress.BeginStage(kTextReadingPartitionInfo, 100)) return nullptr;

    const std::uint64_t start = static_cast<std::uint64_t>(std::max<std::int64_t>(partition.originalFirstSector, 0));
    std::uint8_t sector[kSectorBytes];
    std::optional<FATBootRecord> boot;
    // A FAT boot sector whose FAT copies both fail their header test: taken
    // when a report is asked for and no other is found.
    std::optional<FATBootRecord> withoutTables;
    auto tryBootAt = [&](std::uint64_t at) {
      if (!device.ReadSectors(sector, at, 1)) return;
      FATBootRecord record(ByteView(sector, sizeof sector));
      if (AcceptFatBootSector(device, start, record))
        boot = record;
      else if (report && !withoutTables && record.IsFat() &&
               std::uint64_t{record.TotalSectors()} >= std::uint64_t{record.FatSize()} * record.NumberOfFats())
        withoutTables = record;
    };
    if (partition.evidence & (kFatEvidenceFat12Boot | kFatEvidenceFat16Boot | kFatEvidenceFat32Boot)) {
      tryBootAt(start);
      if (!progress.SetPosition(30)) return nullptr;
    }
    if (!boot && (partition.evidence & kFatEvidenceFat32BackupBoot)) {
      tryBootAt(start + kBackupBootOffset);
      if (!progress.SetPosition(30)) return nullptr;
    }
    if (!boot) boot = withoutTables;
    if (!boot) {
      progress.Reset();
      return nullptr;
    }

    FatVolumeLayout layout;
    if (!ComputeFatLayout(start, *boot, layout)) return nullptr;
    std::unique_ptr<CTwoFATTable> fat =
        MakeFATTablePair(device, start + boot->ReservedSectors(), boot->GetType(), boot->FatSize(),
                         (partition.evidence & kFatEvidenceUseFirstFat) != 0,
                         (partition.evidence & kFatEvidenceUseSecondFat) != 0);
    if (!progress.GoOn()) return nullptr;
    // Both copies were to be used and neither can be.
    const bool wanted = (partition.evidence & (kFatEvidenceUseFirstFat | kFatEvidenceUseSecondFat)) != 0;
    const bool withoutFat = report && wanted && !fat->First() && !fat->Second();
    if (withoutFat) {
      report->withoutFatTables = true;
      WriteLog(2,
               "FAT volume at sector %llu: both allocation tables are unreadable; folders are read as "
               "consecutive clusters and files taken as consecutive clusters from their first one",
               static_cast<unsigned long long>(start));
    }

    builder.SetListing(options);
    builder.Setup(layout, std::move(fat), true);
    builder.SetConsecutiveFolders(withoutFat);
    FileSystemTreePtr root = builder.MakeRootNode(options.fileSystemNumber);
    builder.SetRootNode(root.get());
    if (!progress.BeginStage(kTextBuildingFatTree, 100)) return nullptr;
    builder.WalkTree();
    if (!builder.IsCancelled()) builder.PlaceDeletedFiles(root.get());
    builder.ReleaseFatTable();
    if (builder.IsCancelled()) return nullptr;
    builder.TidyUp(root.get());
    if (!progress.GoOn()) return nullptr;
    return TreePtr(root.release());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace tarnwick
