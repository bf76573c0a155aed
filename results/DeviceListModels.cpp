#include "results/DeviceListModels.h"

#include <limits>

namespace tarnwick {

void CDRPartiListModel::AddRow(std::u16string name, std::int64_t bytes, std::u16string information,
                               IStorageDev* device, int icon) {
  rows_.push_back({std::move(name), bytes, std::move(information), device, icon});
}

std::u16string CDRPartiListModel::GetText(int row, int column) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  switch (column) {
    case kDeviceColumnName:
      return r.name;
    case kDeviceColumnInformation:
      return r.information;
    case kDeviceColumnOperation:
      return u"SCAN";
    default:
      return {};
  }
}

std::int64_t CDRPartiListModel::GetNumber(int row, int column) const {
  return column == kDeviceColumnCapacity ? rows_[static_cast<std::size_t>(row)].bytes : 0;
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
  const std::uint64_t sectors = rows_[static_cast<std::size_t>(row)].sectors;
  constexpr std::uint64_t kMaxSectors = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 512;
  if (sectors > kMaxSectors) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(sectors * 512);
}

}  // namespace tarnwick
