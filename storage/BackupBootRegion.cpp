#include "storage/BackupBootRegion.h"

#include <algorithm>
#include <cstdint>

namespace tarnwick {

bool CBackupBootRegionDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // The region's end, and the read's, where the sector numbers allow them.
  const std::uint64_t regionEnd = regionFirst_ + std::min(regionSectors_, UINT64_MAX - regionFirst_);
  const std::uint64_t end = firstSector + std::min(count, UINT64_MAX - firstSector);
  if (count == 0 || end <= regionFirst_ || firstSector >= regionEnd)
    return inner_.ReadSectors(buffer, firstSector, count);
  // The read in up to three pieces: before the region, inside it (from the
  // backup), after it.
  std::uint64_t sector = firstSector;
  while (sector < end) {
    std::uint64_t pieceEnd = end;
    std::uint64_t from = sector;
    if (sector < regionFirst_) {
      pieceEnd = regionFirst_;
    } else if (sector < regionEnd) {
      pieceEnd = std::min(end, regionEnd);
      from = backupFirst_ + (sector - regionFirst_);
    }
    if (!inner_.ReadSectors(out + (sector - firstSector) * kSectorSize, from, pieceEnd - sector)) return false;
    sector = pieceEnd;
  }
  return true;
}

}  // namespace tarnwick
