// List models of the first page and of the lost-partition page: the
// devices or volumes to scan, and the partitions a quick search found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "results/ListModel.h"

namespace tarnwick {

class IStorageDev;

// Columns of the device list.
enum DeviceListColumn : int {
  kDeviceColumnName = 0,
  kDeviceColumnCapacity = 1,
  kDeviceColumnInformation = 2,
  kDeviceColumnOperation = 3,  // the "SCAN" button
};

// The device list of the first page: one row per volume (deleted and
// full recovery) or per disk (partition recovery), in the order added.
// Devices are not owned.
class CDRPartiListModel : public IListModel {
 public:
  void AddRow(std::u16string name, std::int64_t bytes, std::u16string information, IStorageDev* device, int icon);

  int GetRowCount() const override { return static_cast<int>(rows_.size()); }
  // Column 0 the name, 2 the information, 3 the button's caption "SCAN".
  std::u16string GetText(int row, int column) const override;
  // Column 1: the capacity in bytes.
  std::int64_t GetNumber(int row, int column) const override;
  int GetIcon(int row) const override { return rows_[static_cast<std::size_t>(row)].icon; }
  IStorageDev* Device(int row) const { return rows_[static_cast<std::size_t>(row)].device; }

 private:
  struct Row {
    std::u16string name;
    std::int64_t bytes = 0;
    std::u16string information;
    IStorageDev* device = nullptr;
    int icon = -1;
  };
  std::vector<Row> rows_;
};

// A partition the quick search found, as its list shows it.
struct LostPartitionRow {
  std::u16string label;           // empty when it has none
  std::u16string fileSystemName;  // "FAT32", "NTFS", ...
  std::uint64_t sectors = 0;
};

// The partitions found by the lost-partition search, in the order found.
class LostPartitionListModel : public IListModel {
 public:
  explicit LostPartitionListModel(std::vector<LostPartitionRow> rows) : rows_(std::move(rows)) {}

  int GetRowCount() const override { return static_cast<int>(rows_.size()); }
  // Column 0: "Lost(LABEL-FILESYSTEM)", or "Lost(FILESYSTEM)" without a label.
  std::u16string GetText(int row, int column) const override;
  // Column 1: the capacity, sectors x 512 (the largest value when that
  // does not fit).
  std::int64_t GetNumber(int row, int column) const override;

 private:
  std::vector<LostPartitionRow> rows_;
};

}  // namespace tarnwick
