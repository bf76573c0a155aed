/*
 * Turns a sector number relative to a volume or partition into one on the parent device by adding
 * the start sector, and passes the read on. The volume leaves range checks to its parent, while
 * the partition refuses a read that crosses its own end.
 */
#include "core/ByteView.h"
#include "storage/StorageDev.h"

namespace tarnwick {

bool CVolumeDev::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  // No bounds check: the parent decides. Only a sector number that would
  // wrap around is refused.
  const std::optional<std::uint64_t> first = CheckedAdd(firstSector, offset_);
  if (parent_ == nullptr || !first) return false;
  return parent_->ReadSectors(buffer, *first, count);
}

std::uint64_t CVolumeDev::GetSectorCount() {
  if (parent_ == nullptr) return 0;
  const std::uint64_t total = parent_->GetSectorCount();
  return total > offset_ ? total - offset_ : 0;
}

bool CPartitionDevice::ReadSectors(void* buffer, std::uint64_t firstSector, std::uint64_t count) {
  // The override device gets the sector number as given, with neither the window check nor the
  // shift.
  if (overrideDevice_) return overrideDevice_->ReadSectors(buffer, firstSector, count);
  if (firstSector >= sectorCount_ || count > sectorCount_ - firstSector) return false;
  const std::optional<std::uint64_t> first = CheckedAdd(firstSector_, firstSector);
  if (parent_ == nullptr || !first) return false;
  return parent_->ReadSectors(buffer, *first, count);
}

std::uint64_t CPartitionDevice::GetSectorCount() {
  if (overrideDevice_) return overrideDevice_->GetSectorCount();
  return sectorCount_;
}

}  // namespace tarnwick
