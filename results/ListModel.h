// The list model behind every list of the program (devices, partitions,
// the files of a folder, search results). The list control draws, sorts
// and checks rows only through these questions; it never looks at the
// objects behind a row. Sorting is done here too (SortRows), so the
// command line orders a listing exactly as the desktop list does.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "scan/FileProperties.h"

namespace tarnwick {

// How the control shows and compares a column.
enum ColumnKind : int {
  kColumnText = 0,    // GetText
  kColumnSize = 1,    // GetNumber, shown as a size
  kColumnCustom = 3,  // GetFileCount, formatted and compared by an ICustomDataType
  kColumnDate = 5,    // GetTime
  kColumnButton = 7,  // caption from GetText; does not order
};

// An RGB colour, red in the low byte.
using Rgb = std::uint32_t;
constexpr Rgb MakeRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<Rgb>(r) | static_cast<Rgb>(g) << 8 | static_cast<Rgb>(b) << 16;
}
inline constexpr Rgb kDefaultTextColor = MakeRgb(30, 30, 30);

// A calendar date and time, as stored (no time-zone conversion). All zero
// means "no time". Fields compare in order, so dates order correctly.
struct ListDateTime {
  std::int32_t year = 0;
  std::uint8_t month = 0;  // 1..12
  std::uint8_t day = 0;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t ticks = 0;  // 100 ns units within the second

  friend auto operator<=>(const ListDateTime&, const ListDateTime&) = default;
};

// FILETIME to calendar date and time (UTC, proleptic Gregorian); 0 (not
// known) gives the all-zero value.
ListDateTime DateTimeFromFileTime(FileTime time);

// Check-box values of the control.
inline constexpr int kListUnchecked = 0;
inline constexpr int kListChecked = 1;
inline constexpr int kListPartlyChecked = 2;
inline constexpr int kListNoCheckBox = -1;

class IListModel {
 public:
  IListModel() = default;
  IListModel(const IListModel&) = delete;
  IListModel& operator=(const IListModel&) = delete;
  virtual ~IListModel() = default;

  virtual int GetRowCount() const = 0;
  // For models whose rows are of several kinds.
  virtual int GetRowKind(int /*row*/) const { return 0; }
  virtual std::u16string GetText(int /*row*/, int /*column*/) const { return {}; }
  // Sizes.
  virtual std::int64_t GetNumber(int /*row*/, int /*column*/) const { return 0; }
  // The count of a count column.
  virtual std::int64_t GetFileCount(int /*row*/, int /*column*/) const { return 0; }
  // Per-row option bits; -1 when the row has none.
  virtual int GetFlags(int /*row*/) const { return -1; }
  virtual ListDateTime GetTime(int /*row*/, int /*column*/) const { return {}; }
  virtual void SetFlags(int /*row*/, int /*bits*/) {}
  virtual bool IsFolder(int /*row*/) const { return false; }
  // Icon number; -1 for none.
  virtual int GetIcon(int /*row*/) const { return -1; }
  // kListUnchecked, kListChecked, kListPartlyChecked, or kListNoCheckBox.
  virtual int GetCheckState(int /*row*/) const { return kListNoCheckBox; }
  virtual void ToggleCheck(int /*row*/, int /*newState*/) {}
  virtual Rgb GetTextColor(int /*row*/) const { return kDefaultTextColor; }
};

// Formats and compares the values of a custom column.
class ICustomDataType {
 public:
  virtual ~ICustomDataType() = default;
  virtual std::u16string Format(std::int64_t value) const = 0;
  // Negative, zero or positive as a orders before, with or after b.
  virtual int Compare(std::int64_t a, std::int64_t b) const = 0;
};

// The "Files Count" column: "%d", with 0 as an empty cell; counts compare
// by value (the sign of a - b, without its overflow).
class FileCountCustomType : public ICustomDataType {
 public:
  std::u16string Format(std::int64_t value) const override;
  int Compare(std::int64_t a, std::int64_t b) const override;
};

// What the control sorts by.
struct SortOrder {
  int column = 0;
  ColumnKind kind = kColumnText;
  bool descending = false;
  // Folders first, each group sorted by itself (the file lists). Without
  // it, rows whose GetRowKind is not 0 keep their places and cut the list
  // into segments sorted one by one.
  bool groupFolders = false;
  // For kColumnCustom; null compares the counts by value.
  const ICustomDataType* custom = nullptr;
};

// The display order: row indexes, each once. Rows with equal values keep
// their index order; descending reverses the whole comparison, so it gives
// exactly the ascending order of each group reversed. A button column
// leaves the order as it is. Each row's value is asked of the model once.
// The model itself is not changed.
// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

std::vector<int> SortRows(const IListModel& model, const SortOrder& sorting);

}  // namespace tarnwick
