// List models of the first page and of the lost-partition page: the
// devices or volumes to scan, and the partitions a quick search found.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "results/ListModel.h"

namespace tarnwick {

class IStorageDev;
struct DeviceListEntry;
struct DiskListEntry;

// Columns of the device list.
enum DeviceListColumn : int {
  kDeviceColumnName = 0,
  kDeviceColumnCapacity = 1,
  kDeviceColumnInformation = 2,
  kDeviceColumnOperation = 3,  // the "SCAN" button
};

// A column of the device list: its title (a numbered interface text, or
// the fixed title when titleText is 0), kind and initial width in pixels.
struct DeviceListColumnInfo {
  int column;
  int titleText;
  std::u16string_view title;
  ColumnKind kind;
  int width;
};

// The four columns of the first page's device list for a recovery mode
// (0 deleted, 1 full, 2 partition, 3 media): column 0 is "Volume" in modes 0
// and 1, "Device" in mode 2 and "Drive" in mode 3.
std::array<DeviceListColumnInfo, 4> DeviceListColumns(int mode);

// Height of a device-list row, in pixels (the rows show a device icon).
inline constexpr int kDeviceListRowHeight = 60;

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

// The kinds of row of the media-recovery device list.
enum MediaRowKind : int {
  kMediaRowDisk = 0,
  kMediaRowVolume = 1,       // a volume after its disk, or one spread over several disks
  kMediaRowStrayVolume = 2,  // a volume on no listed disk
};

// A disk or volume as the media-recovery list shows it.
struct MediaDeviceRow {
  std::u16string name;
  std::uint64_t sectors = 0;
  // A volume's information text; a disk's identity text.
  std::u16string information;
  IStorageDev* device = nullptr;  // not owned
  int icon = -1;
  // Volumes only: the index in the disk list of the disk that holds the
  // whole volume; kOnNoDisk when it lies on no listed disk, kOnSeveralDisks
  // when it is spread over more than one (a dynamic volume).
  int disk = kOnNoDisk;
  static constexpr int kOnNoDisk = -1;
  static constexpr int kOnSeveralDisks = -2;
};

// The device list of media recovery: the volumes on no listed disk first
// (kind 2), then each disk (kind 0) followed by its volumes (kind 1), then
// the volumes spread over several disks (kind 1). Disks and volumes keep
// their given order within each group.
class FileTypeRecvListModel : public IListModel {
 public:
  FileTypeRecvListModel(std::vector<MediaDeviceRow> disks, std::vector<MediaDeviceRow> volumes);

  int GetRowCount() const override { return static_cast<int>(rows_.size()); }
  // Column 0 the name, 2 the information, 3 the button's caption "SCAN".
  std::u16string GetText(int row, int column) const override;
  // Column 1: the capacity, sectors x 512 (the largest value when that
  // does not fit).
  std::int64_t GetNumber(int row, int column) const override;
  int GetIcon(int row) const override { return Row(row).icon; }
  int GetRowKind(int row) const override { return rows_[static_cast<std::size_t>(row)].kind; }
  IStorageDev* Device(int row) const { return Row(row).device; }

 private:
  struct Entry {
    int kind;
    MediaDeviceRow row;
  };
  const MediaDeviceRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)].row; }
  std::vector<Entry> rows_;
};

// Where a volume of the machine's volume list lies, as MediaDeviceRow::disk
// counts it: the index in disks of the disk that holds all its extents,
// kOnSeveralDisks when they lie on more than one, kOnNoDisk when on none
// of the list (a floppy, a disk not listed).
int MediaVolumeDisk(const DeviceListEntry& volume, const std::vector<DiskListEntry>& disks);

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
