// The file list of the result browser: one row per result node, either the
// children of a folder or a vector of nodes (search results). Rows point
// into the result tree, which must outlive the model.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "raw/CarveVerdict.h"
#include "results/ListModel.h"

namespace tarnwick {

class CFileNode;
class IVerdictSource;

// Columns of the file list.
enum FileListColumn : int {
  kFileColumnName = 0,
  kFileColumnSize = 1,
  kFileColumnType = 2,
  kFileColumnModified = 3,
  kFileColumnCount = 4,
  kFileColumnCreated = 5,
  kFileColumnAccessed = 6,
  // Not shown by the desktop list: the status byte as a number, so the
  // command line can order a listing by it.
  kFileColumnStatus = 7,
  // When a photo was taken (IFileProperties::GetTakenTime).
  kFileColumnTaken = 8,
  // The verdict of a carved file (a custom column: VerdictCellValue).
  kFileColumnVerdict = 9,
};

struct FileListColumnInfo {
  int column;
  int titleText;  // numbered interface text
  ColumnKind kind;
  int width;  // initial width in pixels
  bool shown;
};

// The columns of the file list, in column order.
std::span<const FileListColumnInfo> FileListColumns();

// How a column of the file list is sorted (the count column through
// FileCountCustomType), with folders first.
SortOrder FileListSortOrder(int column, bool descending);

// Type names and icons of files by name, as the desktop system knows them.
// The model asks once per lower-cased extension (and once for folders).
class IFileTypeInfo {
 public:
  virtual ~IFileTypeInfo() = default;
  // extension: the text after the last "." of the name, lower-cased; empty
  // when there is none.
  virtual std::u16string TypeName(std::u16string_view extension, bool folder) const = 0;
  virtual int Icon(std::u16string_view extension, bool folder) const = 0;
};

// Without a desktop type database: the description of the carving
// registry's type for that extension (in the interface language), else the
// extension in capitals; nothing for folders and names without extension.
// No icons (-1).
class CPlainFileTypeInfo : public IFileTypeInfo {
 public:
  std::u16string TypeName(std::u16string_view extension, bool folder) const override;
  int Icon(std::u16string_view extension, bool folder) const override;
};

// The browser page that shows the list: told when a check box changed the
// selection, so that it repaints its folder tree and its selection summary.
class IFileListPage {
 public:
  virtual ~IFileListPage() = default;
  virtual void RepaintTree() = 0;
  virtual void UpdateSelectionSummary() = 0;
};

// Text colours of the file list.
inline constexpr Rgb kCompressedTextColor = MakeRgb(0, 0, 255);
inline constexpr Rgb kEncryptedTextColor = MakeRgb(0, 160, 0);

class FileListModel : public IListModel {
 public:
  // Rows: the folder's children in list order. typeInfo and page may be
  // null (plain type names; nobody to tell).
  FileListModel(const CFileNode& folder, std::shared_ptr<const IFileTypeInfo> typeInfo = nullptr,
                IFileListPage* page = nullptr);
  // Rows: the nodes given, in that order.
  explicit FileListModel(std::vector<CFileNode*> nodes, std::shared_ptr<const IFileTypeInfo> typeInfo = nullptr,
                         IFileListPage* page = nullptr);

  int GetRowCount() const override { return static_cast<int>(rows_.size()); }
  // Column 0 the name (made-up folders in the interface language, see
  // ShownName), column 2 the type name; other columns nothing.
  std::u16string GetText(int row, int column) const override;
  // A file's size (negative when not known); for a folder, the sum of the
  // known sizes of every file below it. Column kFileColumnStatus: the
  // status byte.
  std::int64_t GetNumber(int row, int column) const override;
  // For a folder the number of files (not folders) below it; 0 for a file.
  // Column kFileColumnVerdict: VerdictCellValue of the row's verdict.
  std::int64_t GetFileCount(int row, int column) const override;
  // Column 3 modification, 5 creation, 6 access, 8 capture time; all zero when the
  // time is not known or not available.
  ListDateTime GetTime(int row, int column) const override;
  bool IsFolder(int row) const override;
  int GetIcon(int row) const override;
  int GetCheckState(int row) const override;
  // Toggles the node's selection through its file system's
  // ApplyCheckState (subtree, folder states and statistics follow) and
  // tells the page. newState is not used: a click always toggles.
  void ToggleCheck(int row, int newState) override;
  Rgb GetTextColor(int row) const override;

  CFileNode* Node(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // Where the verdicts of carved files are found (not owned; null: none).
  void SetVerdicts(const IVerdictSource* verdicts) { verdicts_ = verdicts; }
  // The row's verdict; nothing for folders, files that are not carved and
  // files not judged yet.
  std::optional<CarveVerdict> Verdict(int row) const;
  // Asks the type names anew (the interface language changed).
  void ForgetTypeNames() {
    fileTypeNames_.clear();
    folderTypeNames_.clear();
  }
  // How many folder subtrees were walked for sizes and counts so far (each
  // folder row is walked at most once).
  int FolderWalks() const { return folderWalks_; }

 private:
  struct FolderTotals {
    bool known = false;
    std::int64_t size = 0;
    std::int64_t files = 0;
  };
  const FolderTotals& Totals(int row) const;
  const std::u16string& CachedTypeName(int row) const;

  std::vector<CFileNode*> rows_;
  std::shared_ptr<const IFileTypeInfo> typeInfo_;
  IFileListPage* page_ = nullptr;
  const IVerdictSource* verdicts_ = nullptr;
  mutable std::vector<FolderTotals> totals_;
  mutable int folderWalks_ = 0;
  // Type names by lower-cased extension, files and folders apart.
  mutable std::unordered_map<std::u16string, std::u16string> fileTypeNames_;
  mutable std::unordered_map<std::u16string, std::u16string> folderTypeNames_;
};

}  // namespace tarnwick
