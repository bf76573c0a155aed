#include "results/DeviceListModels.h"

#include <limits>

#include "core/Texts.h"
#include "partition/DeviceList.h"

namespace tarnwick {

namespace {

std::int64_t CapacityOf(std::uint64_t sectors) {
  constexpr std::uint64_t kMaxSectors = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 512;
  if (sectors > kMaxSectors) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(sectors * 512);
}

// The texts of a device row: name, information, the button's caption.
std::u16string DeviceRowText(const std::u16string& name, const std::u16string& information, int column) {
  switch (column) {
    case kDeviceColumnName:
      return name;
    case kDeviceColumnInformation:
      return information;
    case kDeviceColumnOperation:
      return InterfaceText(kTextScan);
    default:
      return {};
  }
}

}  // namespace

std::array<DeviceListColumnInfo, 4> DeviceListColumns(int mode) {
  const int nameText = mode == 2 ? kTextColumnDevice : mode == 3 ? kTextColumnDrive : kTextColumnVolume;
  return {{
      {kDeviceColumnName, nameText, EnglishText(nameText), kColumnText, 200},
      {kDeviceColumnCapacity, kTextColumnCapacity, EnglishText(kTextColumnCapacity), kColumnSize, 100},
      {kDeviceColumnInformation, kTextColumnInformation, EnglishText(kTextColumnInformation), kColumnText, 245},
      {kDeviceColumnOperation, 0, u"Operation", kColumnButton, 130},
  }};
}

void CDRPartiListModel::AddRow(std::u16string name, std::int64_t bytes, std::u16string information, IStorageDev* device,
                               int icon) {
  rows_.push_back({std::move(name), bytes, std::move(information), device, icon});
}

std::u16string CDRPartiListModel::GetText(int row, int column) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  return DeviceRowText(r.name, r.information, column);
}

std::int64_t CDRPartiListModel::GetNumber(int row, int column) const {
  return column == kDeviceColumnCapacity ? rows_[static_cast<std::size_t>(row)].bytes : 0;
}

FileTypeRecvListModel::FileTypeRecvListModel(std::vector<MediaDeviceRow> disks, std::vector<MediaDeviceRow> volumes) {
  const int diskCount = static_cast<int>(disks.size());
  auto onListedDisk = [&](const MediaDeviceRow& v) { return v.disk >= 0 && v.disk < diskCount; };
  for (MediaDeviceRow& v : volumes)
    if (!onListedDisk(v) && v.disk != MediaDeviceRow::kOnSeveralDisks) rows_.push_back({kMediaRowStrayVolume, v});
  for (int d = 0; d < diskCount; ++d) {
    rows_.push_back({kMediaRowDisk, std::move(disks[static_cast<std::size_t>(d)])});
    for (MediaDeviceRow& v : volumes)
      if (v.disk == d) rows_.push_back({kMediaRowVolume, v});
  }
  for (MediaDeviceRow& v : volumes)
    if (v.disk == MediaDeviceRow::kOnSeveralDisks) rows_.push_back({kMediaRowVolume, v});
}

std::u16string FileTypeRecvListModel::GetText(int row, int column) const {
  const MediaDeviceRow& r = Row(row);
  return DeviceRowText(r.name, r.information, column);
}

std::int64_t FileTypeRecvListModel::GetNumber(int row, int column) const {
  return column == kDeviceColumnCapacity ? CapacityOf(Row(row).sectors) : 0;
}

int MediaVolumeDisk(const DeviceListEntry& volume, const std::vector<DiskListEntry>& disks) {
  int found = MediaDeviceRow::kOnNoDisk;
  for (const DeviceExtent& extent : volume.extents) {
    int index = MediaDeviceRow::kOnNoDisk;
    for (std::size_t d = 0; d < disks.size(); ++d)
      if (disks[d].disk && extent.disk == disks[d].disk.get()) index = static_cast<int>(d);
    if (index == MediaDeviceRow::kOnNoDisk) return MediaDeviceRow::kOnNoDisk;
    if (found == MediaDeviceRow::kOnNoDisk) {
      found = index;
    } else if (found != index) {
      found = MediaDeviceRow::kOnSeveralDisks;
    }
  }
  return found;
}

std::u16string LostPartitionListModel::GetText(int row, int column) const {
  if (column != kDeviceColumnName) return {};
  const LostPartitionRow& r = rows_[static_cast<std::size_t>(row)];
  std::u16string text = u"Lost(";
  if (!r.label.empty()) {
    text += r.label;
    text += u'-';
  }
  text += r.fileSystemName;
  text += u')';
  return text;
}

std::int64_t LostPartitionListModel::GetNumber(int row, int column) const {
  if (column != kDeviceColumnCapacity) return 0;
  return CapacityOf(rows_[static_cast<std::size_t>(row)].sectors);
}

}  // namespace tarnwick
