#include "results/FileListModel.h"

#include <limits>

#include "core/Texts.h"
#include "raw/FileTypeRegistry.h"
#include "results/CarveVerdicts.h"
#include "results/ShownNames.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

namespace tarnwick {

namespace {

constexpr FileListColumnInfo kColumns[] = {
    {kFileColumnName, kTextColumnName, kColumnText, 200, true},
    {kFileColumnSize, kTextColumnSize, kColumnSize, 68, true},
    {kFileColumnType, kTextColumnFileType, kColumnText, 114, true},
    {kFileColumnModified, kTextColumnModified, kColumnDate, 122, true},
    // Beside the modification time: the photos' own date, where the list
    // shows it without scrolling.
    {kFileColumnTaken, kTextColumnTaken, kColumnDate, 130, true},
    {kFileColumnCount, kTextColumnFilesCount, kColumnCustom, 75, true},
    {kFileColumnCreated, kTextColumnCreated, kColumnDate, 120, false},
    {kFileColumnAccessed, kTextColumnAccessed, kColumnDate, 120, false},
    {kFileColumnVerdict, kTextColumnVerdict, kColumnCustom, 150, true},
};

const FileCountCustomType kFileCountType;
const VerdictCustomType kVerdictType;

bool IsFolderNode(const CFileNode& node) { return node.properties != nullptr && node.properties->IsDirectory(); }

// Letters A-Z and the Latin-1 capitals to lower case; the rest as it is.
char16_t LowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// The text after the last "." of the name, lower-cased; empty when none.
std::u16string LowerExtension(std::u16string_view name) {
  const auto dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext) c = LowerUnit(c);
  return ext;
}

std::u16string_view NameOf(const CFileNode& node) {
  return node.properties ? node.properties->GetNameView() : std::u16string_view();
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// Sums the known sizes and counts the files below folder, without
// recursion (trees can be deep).
void WalkFolder(const CFileNode& folder, std::int64_t& size, std::int64_t& files) {
  std::vector<const CFileNode*> pending{&folder};
  while (!pending.empty()) {
    const CFileNode* node = pending.back();
    pending.pop_back();
    for (const CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) {
      if (IsFolderNode(*c) || c->properties == nullptr) {
        pending.push_back(c);
        continue;
      }
      ++files;
      const std::int64_t s = c->properties->GetSize();
      if (s > 0) size = SaturatingAdd(size, s);
      // A file with children (rare, but trees allow it) is walked too.
      if (c->firstChild != nullptr) pending.push_back(c);
    }
  }
}

}  // namespace

std::span<const FileListColumnInfo> FileListColumns() { return kColumns; }

SortOrder FileListSortOrder(int column, bool descending) {
  SortOrder sorting;
  sorting.column = column;
  sorting.descending = descending;
  sorting.groupFolders = true;
  sorting.kind = kColumnSize;  // kFileColumnStatus
  for (const FileListColumnInfo& info : kColumns)
    if (info.column == column) sorting.kind = info.kind;
  if (sorting.kind == kColumnCustom) sorting.custom = column == kFileColumnVerdict ? static_cast<const ICustomDataType*>(&kVerdictType) : &kFileCountType;
  return sorting;
}

std::u16string CPlainFileTypeInfo::TypeName(std::u16string_view extension, bool folder) const {
  if (folder || extension.empty()) return {};
  if (const FileTypeEntry* type = FindFileTypeByExtension(extension)) {
    std::u16string text = type->textId != 0 ? InterfaceText(type->textId) : std::u16string();
    return text.empty() ? std::u16string(type->description) : text;
  }
  std::u16string upper(extension);
  for (char16_t& c : upper) c = UpperUnit(c);
  return upper;
}

int CPlainFileTypeInfo::Icon(std::u16string_view, bool) const { return -1; }

FileListModel::FileListModel(const CFileNode& folder, std::shared_ptr<const IFileTypeInfo> typeInfo,
                             IFileListPage* page)
    : typeInfo_(std::move(typeInfo)), page_(page) {
  for (CFileNode* c = folder.firstChild; c != nullptr; c = c->nextSibling) rows_.push_back(c);
  if (!typeInfo_) typeInfo_ = std::make_shared<CPlainFileTypeInfo>();
  totals_.resize(rows_.size());
}

FileListModel::FileListModel(std::vector<CFileNode*> nodes, std::shared_ptr<const IFileTypeInfo> typeInfo,
                             IFileListPage* page)
    : rows_(std::move(nodes)), typeInfo_(std::move(typeInfo)), page_(page) {
  if (!typeInfo_) typeInfo_ = std::make_shared<CPlainFileTypeInfo>();
  totals_.resize(rows_.size());
}

const FileListModel::FolderTotals& FileListModel::Totals(int row) const {
  FolderTotals& t = totals_[static_cast<std::size_t>(row)];
  if (!t.known) {
    WalkFolder(*Node(row), t.size, t.files);
    t.known = true;
    ++folderWalks_;
  }
  return t;
}

const std::u16string& FileListModel::CachedTypeName(int row) const {
  const bool folder = IsFolder(row);
  // Folders are kept apart: a folder named "2023.jpg" must not give its
  // type name to the JPEG files.
  auto& cache = folder ? folderTypeNames_ : fileTypeNames_;
  std::u16string ext = LowerExtension(NameOf(*Node(row)));
  auto it = cache.find(ext);
  if (it == cache.end()) {
    std::u16string name = typeInfo_->TypeName(ext, folder);
    it = cache.emplace(std::move(ext), std::move(name)).first;
  }
  return it->second;
}

std::u16string FileListModel::GetText(int row, int column) const {
  if (column == kFileColumnName) return ShownName(*Node(row));
  if (column == kFileColumnType) return CachedTypeName(row);
  return {};
}

std::int64_t FileListModel::GetNumber(int row, int column) const {
  const IFileProperties* p = Node(row)->properties;
  if (column == kFileColumnStatus) return p ? p->GetStatus() : 0;
  if (IsFolder(row)) return Totals(row).size;
  return p ? p->GetSize() : 0;
}

std::int64_t FileListModel::GetFileCount(int row, int column) const {
  if (column == kFileColumnVerdict) return VerdictCellValue(Verdict(row));
  return IsFolder(row) ? Totals(row).files : 0;
}

std::optional<CarveVerdict> FileListModel::Verdict(int row) const {
  if (verdicts_ == nullptr || IsFolder(row)) return std::nullopt;
  return verdicts_->Find(*Node(row));
}

ListDateTime FileListModel::GetTime(int row, int column) const {
  const IFileProperties* p = Node(row)->properties;
  if (p == nullptr) return {};
  FileTime t = 0;
  int field = 0;
  switch (column) {
    case kFileColumnModified:
      field = kFieldWriteTime;
      p->GetWriteTime(t);
      break;
    case kFileColumnCreated:
      field = kFieldCreationTime;
      p->GetCreationTime(t);
      break;
    case kFileColumnAccessed:
      field = kFieldAccessTime;
      p->GetAccessTime(t);
      break;
    case kFileColumnTaken:
      t = p->GetTakenTime();
      if (t == 0) return {};
      return DateTimeFromFileTime(t);
    default:
      return {};
  }
  if ((p->GetAvailableFields() & field) == 0) return {};
  return DateTimeFromFileTime(t);
}

bool FileListModel::IsFolder(int row) const { return IsFolderNode(*Node(row)); }

int FileListModel::GetIcon(int row) const {
  return typeInfo_->Icon(LowerExtension(NameOf(*Node(row))), IsFolder(row));
}

int FileListModel::GetCheckState(int row) const {
  const IFileProperties* p = Node(row)->properties;
  if (p == nullptr) return kListUnchecked;
  switch (p->GetCheckState()) {
    case kCheckSelected:
      return kListChecked;
    case kCheckPartly:
      return kListPartlyChecked;
    default:
      return kListUnchecked;
  }
}

void FileListModel::ToggleCheck(int row, int /*newState*/) {
  CFileNode* node = Node(row);
  CFileSystemNode* fileSystem = nullptr;
  for (CFileNode* n = node; n != nullptr && fileSystem == nullptr; n = n->parent)
    if (n->IsFileSystemNode()) fileSystem = static_cast<CFileSystemNode*>(n);
  if (fileSystem != nullptr)
    fileSystem->ApplyCheckState(node, false, kCheckToggle);
  else
    ApplyCheckState(node, false, kCheckToggle);
  if (page_ != nullptr) {
    page_->RepaintTree();
    page_->UpdateSelectionSummary();
  }
}

Rgb FileListModel::GetTextColor(int row) const {
  const IFileProperties* p = Node(row)->properties;
  const std::uint16_t attributes = p ? p->GetAttributes() : 0;
  if (attributes & kAttrCompressed) return kCompressedTextColor;
  if (attributes & kAttrEncrypted) return kEncryptedTextColor;
  return kDefaultTextColor;
}

}  // namespace tarnwick
