#include "fat/exfat/ExfatBootSector.h"

#include "fat/exfat/ExfatLayout.h"

namespace tarnwick {

using namespace exfat;

ExfatBootCheck CheckExfatBootSector(ByteView sector, ExfatBootSector* out) {
  if (sector.size() < 512) return ExfatBootCheck::kTooShort;
  ExfatBootSector b;
  b.volumeLength = *sector.le64(kBootVolumeLength);
  b.fatOffset = *sector.le32(kBootFatOffset);
  b.fatLength = *sector.le32(kBootFatLength);
  b.clusterHeapOffset = *sector.le32(kBootClusterHeapOffset);
  b.clusterCount = *sector.le32(kBootClusterCount);
  b.rootCluster = *sector.le32(kBootRootCluster);
  b.versionMinor = *sector.u8(kBootVersionMinor);
  b.versionMajor = *sector.u8(kBootVersionMajor);
  b.volumeFlags = *sector.le16(kBootVolumeFlags);
  b.bytesPerSectorShift = *sector.u8(kBootBytesPerSectorShift);
  b.sectorsPerClusterShift = *sector.u8(kBootSectorsPerClusterShift);
  b.numberOfFats = *sector.u8(kBootNumberOfFats);
  if (out) *out = b;

  if (!sector.Equals(kBootFileSystemName, kFileSystemName)) return ExfatBootCheck::kNotExfat;
  if (b.versionMajor != 1 || b.versionMinor != 0) return ExfatBootCheck::kBadVersion;
  if (b.numberOfFats != 1) return ExfatBootCheck::kFatCount;
  if (b.bytesPerSectorShift < kMinBytesPerSectorShift || b.bytesPerSectorShift > kMaxBytesPerSectorShift)
    return ExfatBootCheck::kBadSectorSize;
  if (unsigned{b.bytesPerSectorShift} + b.sectorsPerClusterShift >= kClusterShiftLimit)
    return ExfatBootCheck::kClusterSize;
  return ExfatBootCheck::kOk;
}

bool IsExFatBootSector(ByteView sector) { return CheckExfatBootSector(sector) == ExfatBootCheck::kOk; }

std::uint32_t ExfatBootChecksum(ByteView region, std::uint32_t sectorSize) {
  const std::size_t length = std::size_t{sectorSize} * kChecksummedSectors;
  if (sectorSize == 0 || !region.Has(0, length)) return 0;
  const std::uint8_t* bytes = region.data();
  std::uint32_t checksum = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (i == kBootVolumeFlags || i == kBootVolumeFlags + 1 || i == kBootPercentInUse) continue;
    checksum = ((checksum & 1) ? 0x80000000U : 0U) + (checksum >> 1) + bytes[i];
  }
  return checksum;
}

bool VerifyExfatBootRegion(ByteView region, std::uint32_t sectorSize) {
  const std::size_t at = std::size_t{sectorSize} * kChecksummedSectors;
  if (sectorSize < 4 || !region.Has(at, sectorSize)) return false;
  const std::uint32_t checksum = ExfatBootChecksum(region, sectorSize);
  for (std::size_t i = 0; i < sectorSize; i += 4)
    if (*region.le32(at + i) != checksum) return false;
  return true;
}

}  // namespace tarnwick
