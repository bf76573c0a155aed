#include "partition/BackupBootSector.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fat/FatBootSector.h"
#include "fat/FatLayout.h"
#include "fat/exfat/ExfatBootSector.h"
#include "partition/PartitionRecords.h"
#include "scan/ntfs/NtfsBootSector.h"

namespace tarnwick {

namespace {

// The volume sector sizes a copy may count in, as 512-byte sectors.
constexpr std::array<std::uint64_t, 4> kDeviceSectorsPerSector = {1, 2, 4, 8};

// Offset of a FAT32 boot sector's backup-sector field (2 bytes).
constexpr std::size_t kFat32BackupBootField = 50;
// Highest backup position a FAT32 field is believed for: it lies in the
// reserved sectors, 32 on the volumes the usual tools make.
constexpr std::uint64_t kMaxFat32BackupSector = 64;

// exFAT: the boot region is 12 volume sectors, its copy the next 12.
constexpr std::uint64_t kExfatBootRegionSectors = 12;

bool ReadOne(IStorageDev& device, std::uint64_t sector, std::array<std::uint8_t, kSectorSize>& into) {
  return device.ReadSectors(into.data(), sector, 1);
}

bool HoldsPartitionTable(ByteView sector) {
  if (!IsPartitionTableRecord(sector)) return false;
  const MbrEntries entries = ParseMbrEntries(sector);
  return std::any_of(entries.begin(), entries.end(), [](const MbrEntry& e) { return !e.empty; });
}

std::optional<BackupBootRegion> FindNtfsBackup(IStorageDev& volume, std::uint64_t volumeSectors) {
  std::array<std::uint8_t, kSectorSize> sector{};
  for (const std::uint64_t k : kDeviceSectorsPerSector) {
    const std::uint64_t own = volumeSectors / k;
    if (own < 2) continue;
    // The last whole volume sector, then the middle (of a partition one
    // sector longer than the volume, or of the volume itself).
    for (const std::uint64_t index : {own - 1, own / 2, (own - 1) / 2}) {
      const std::uint64_t position = index * k;
      if (position == 0 || !ReadOne(volume, position, sector)) continue;
      if (IsNtfsBackupAt(ByteView(sector.data(), sector.size()), position) &&
          NtfsBootSector(ByteView(sector.data(), sector.size())).DeviceSectorsPerSector() == k)
        return BackupBootRegion{kFsNtfs, position, k};
    }
  }
  return std::nullopt;
}

std::optional<BackupBootRegion> FindFat32Backup(IStorageDev& volume, ByteView main) {
  // The damaged sector's own field where it still makes sense, then the
  // usual place.
  std::vector<std::uint64_t> indices;
  const std::uint64_t named = main.le16(kFat32BackupBootField).value_or(0);
  if (named != 0 && named <= kMaxFat32BackupSector && named != fat::kBackupBootOffset) indices.push_back(named);
  indices.push_back(fat::kBackupBootOffset);
  std::array<std::uint8_t, kSectorSize> sector{};
  for (const std::uint64_t index : indices)
    for (const std::uint64_t k : kDeviceSectorsPerSector) {
      const std::uint64_t position = index * k;
      if (!ReadOne(volume, position, sector)) continue;
      const ByteView view(sector.data(), sector.size());
      if (IsFat32BackupAt(view, position) && FATBootSector(view).DeviceSectorsPerSector() == k)
        return BackupBootRegion{kFsFat32, position, k};
    }
  return std::nullopt;
}

std::optional<BackupBootRegion> FindExfatBackup(IStorageDev& volume) {
  for (const std::uint64_t k : kDeviceSectorsPerSector) {
    const std::uint64_t position = kExfatBootRegionSectors * k;
    std::vector<std::uint8_t> region(position * kSectorSize);
    if (!volume.ReadSectors(region.data(), position, position)) continue;
    if (IsExfatBackupRegionAt(ByteView(region.data(), region.size()), position))
      return BackupBootRegion{kFsExFat, position, position};
  }
  return std::nullopt;
}

}  // namespace

bool IsNtfsBackupAt(ByteView sector, std::uint64_t position) {
  if (!IsNtfsBootSector(sector)) return false;
  const NtfsBootSector boot(sector);
  const std::uint64_t k = boot.DeviceSectorsPerSector();
  const std::uint64_t total = boot.TotalSectors();
  if (total == 0 || total == UINT64_MAX) return false;
  const std::uint64_t middle = total / k / 2 * k;
  return position == total || (middle != 0 && position == middle);
}

bool IsFat32BackupAt(ByteView sector, std::uint64_t position) {
  const FATBootSector boot(sector);
  if (boot.GetType() != kFsFat32) return false;
  const std::uint64_t named = sector.le16(kFat32BackupBootField).value_or(0);
  return named != 0 && named * boot.DeviceSectorsPerSector() == position;
}

bool IsExfatBackupRegionAt(ByteView region, std::uint64_t position) {
  ExfatBootSector boot;
  if (CheckExfatBootSector(region, &boot) != ExfatBootCheck::kOk) return false;
  if (kExfatBootRegionSectors * boot.DeviceSectorsPerSector() != position) return false;
  return VerifyExfatBootRegion(region, boot.BytesPerSector());
}

std::optional<BackupBootRegion> FindBackupBootRegion(IStorageDev& volume, std::uint64_t volumeSectors) {
  std::array<std::uint8_t, kSectorSize> main{};
  // An unreadable sector 0 is the very case a backup is for.
  const bool readable = ReadOne(volume, 0, main);
  if (!readable) main.fill(0);
  const ByteView view(main.data(), main.size());
  if (readable && HoldsPartitionTable(view)) return std::nullopt;
  if (volumeSectors != 0)
    if (auto found = FindNtfsBackup(volume, volumeSectors)) return found;
  if (auto found = FindFat32Backup(volume, view)) return found;
  return FindExfatBackup(volume);
}

}  // namespace tarnwick
