#include "raw/RawTree.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Text.h"
#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "scan/ScanOptions.h"
#include "storage/StorageDev.h"

namespace tarnwick {

CRAWDataRunList::CRAWDataRunList(std::uint64_t startSector, std::uint64_t size) {
  const std::uint64_t sectors = size / kSectorSize + (size % kSectorSize != 0 ? 1 : 0);
  AddRun(static_cast<std::int64_t>(std::min<std::uint64_t>(startSector, INT64_MAX)),
         static_cast<std::int64_t>(sectors));
}

CRAWDataRunList::CRAWDataRunList(const std::vector<CRawFileInfo::Piece>& pieces) {
  for (const CRawFileInfo::Piece& piece : pieces)
    AddRun(static_cast<std::int64_t>(std::min<std::uint64_t>(piece.startSector, INT64_MAX)),
           static_cast<std::int64_t>(std::min<std::uint64_t>(piece.sectors, INT64_MAX)));
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFolder(std::u16string_view name) {
  std::unique_ptr<CRAWFileProperties> p(new CRAWFileProperties());
  p->SetName(name);
  p->SetAttributes(kAttrDirectory);
  p->SetStatus(kStatusCarved);
  return p;
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFile(std::u16string_view name, std::uint64_t startSector,
                                                                 std::uint64_t size) {
  std::unique_ptr<CRAWFileProperties> p(new CRAWFileProperties());
  p->SetName(name);
  p->SetSize(static_cast<std::int64_t>(std::min<std::uint64_t>(size, INT64_MAX)));
  p->SetAttributes(kAttrArchive);
  p->SetStatus(kStatusCarved);
  p->runs_ = std::make_unique<CRAWDataRunList>(startSector, size);
  return p;
}

std::unique_ptr<CRAWFileProperties> CRAWFileProperties::MakeFile(std::u16string_view name, const CRawFileInfo& record) {
  std::unique_ptr<CRAWFileProperties> p = MakeFile(name, record.startSector, record.size);
  if (!record.pieces.empty()) p->runs_ = std::make_unique<CRAWDataRunList>(record.pieces);
  return p;
}

namespace {

// "first-last", the name of a group folder.
std::u16string RangeName(int first, int last) {
  char text[32];
  std::snprintf(text, sizeof text, "%d-%d", first, last);
  return Widen(text);
}

// "FILEnnn.EXT", the name of the n-th file of a type.
std::u16string FileName(int n, std::u16string_view extension) {
  char text[32];
  std::snprintf(text, sizeof text, "FILE%03d.", n);
  return Widen(text) + std::u16string(extension);
}

class RawTreeBuilder {
 public:
  RawTreeBuilder(const IIsClusterUsed* used, IDIRBuildCallback* callback)
      : used_(used), callback_(callback), types_(GetScanOptions().rawFileTypes) {}

  FileSystemTreePtr Build(RawFileIterator& files) {
    FileSystemTreePtr root(new CFileSystemNode(CRAWFileProperties::MakeFolder(Text(kTextRawFiles)).release()));
    root->SetPartitionLocation(0, 1);
    root->SetFileSystemType(kFsRaw);
    root_ = root.get();

    std::int64_t total = 0;
    for (files.First(); !files.IsDone(); files.Next())
      if (!IsUsed(*files.CurrentItem())) ++total;
    if (callback_) callback_->BeginStage(Text(kTextDisposeRawFiles), total);

    for (files.First(); !files.IsDone(); files.Next()) {
      if (callback_ && callback_->PollCancel() == kBuildCancelled) break;
      const CRawFileInfo& record = *files.CurrentItem();
      if (!Keep(record)) continue;
      AddFile(record);
      if (callback_ && callback_->Advance(1) == kBuildCancelled) break;
    }

    NameLastGroups();
    if (callback_) callback_->ResetProgress();
    root->RecountSelectionStats();
    return root;
  }

 private:
  std::u16string Text(int id) const {
    return callback_ ? callback_->LoadText(id) : std::u16string(EnglishText(id));
  }

  bool IsUsed(const CRawFileInfo& record) const { return used_ && used_->IsClusterUsed(record.startSector); }

  bool Keep(const CRawFileInfo& record) const {
    if (record.size == 0 || IsUsed(record)) return false;
    if (record.type < 0 || record.type >= kRawTypeSlots || !FindFileType(record.type)) return false;
    return std::find(types_.begin(), types_.end(), record.type) != types_.end();
  }

  std::u16string FolderName(const FileTypeEntry& entry) const {
    std::u16string name = entry.textId != 0 ? Text(entry.textId) : std::u16string(entry.description);
    return name.empty() ? std::u16string(entry.extension) : name;
  }

  static CFileNode* NewFolder(std::u16string_view name) {
    return new CFileNode(CRAWFileProperties::MakeFolder(name).release());
  }

  static void Rename(CFileNode* folder, std::u16string_view name) {
    static_cast<CRAWFileProperties*>(folder->properties)->SetName(name);
  }

  void AddFile(const CRawFileInfo& record) {
    const int type = record.type;
    const FileTypeEntry& entry = *FindFileType(type);
    if (!folders_[type]) {
      folders_[type] = NewFolder(FolderName(entry));
      root_->AddChild(folders_[type]);
    }
    const int n = ++counts_[type];
    auto properties = CRAWFileProperties::MakeFile(FileName(n, entry.extension), record);
    properties->SetTakenTime(record.taken);
    auto* file = new CFileNode(properties.release());

    if (n <= kRawGroupSize) {
      folders_[type]->AddChild(file);
      if (n == kRawGroupSize) {
        CFileNode* first = folders_[type];
        Rename(first, RangeName(1, kRawGroupSize));
        root_->RemoveChild(first);
        folders_[type] = NewFolder(FolderName(entry));
        root_->AddChild(folders_[type]);
        folders_[type]->AddChild(first);
      }
      return;
    }
    if ((n - 1) % kRawGroupSize == 0) folders_[type]->AddChild(NewFolder(RangeName(n, n + kRawGroupSize - 1)));
    folders_[type]->firstChild->AddChild(file);
  }

  // The newest group of a type with more than 300 files is named after the
  // files it really holds.
  void NameLastGroups() {
    for (int type = 0; type < kRawTypeSlots; ++type) {
      const int n = counts_[type];
      if (n <= kRawGroupSize) continue;
      Rename(folders_[type]->firstChild, RangeName((n - 1) / kRawGroupSize * kRawGroupSize + 1, n));
    }
  }

  const IIsClusterUsed* used_;
  IDIRBuildCallback* callback_;
  std::vector<int> types_;
  CFileSystemNode* root_ = nullptr;
  std::array<CFileNode*, kRawTypeSlots> folders_{};
  std::array<int, kRawTypeSlots> counts_{};
};

}  // namespace

FileSystemTreePtr BuildRawFileTree(IStorageDev* device, RawFileIterator* files, const IIsClusterUsed* used,
                                   IDIRBuildCallback* callback, bool inBackground) {
  (void)device;
  if (!GetScanOptions().recoverRawFiles || !files) return nullptr;
  RawTreeBuilder builder(used, callback);
  if (inBackground) {
    FileSystemTreePtr result;
    try {
      std::thread worker([&] { result = builder.Build(*files); });
      worker.join();
      return result;
    } catch (const std::system_error&) {
      // No thread to be had: build in the caller.
    }
  }
  return builder.Build(*files);
}

}  // namespace tarnwick
