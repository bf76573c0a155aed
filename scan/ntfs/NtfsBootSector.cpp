#include "scan/ntfs/NtfsBootSector.h"

#include <algorithm>
#include <bit>

#include "scan/ntfs/NtfsLayout.h"
#include "storage/StorageDev.h"

namespace tarnwick {

using namespace ntfs;

NtfsBootSector::NtfsBootSector(ByteView sector) {
  const std::size_t n = std::min(sector.size(), kSize);
  if (n) std::copy(sector.data(), sector.data() + n, bytes_.begin());
}

std::uint16_t NtfsBootSector::BytesPerSector() const { return Bytes().le16(kBootBytesPerSector).value_or(0); }
std::uint32_t NtfsBootSector::DeviceSectorsPerSector() const {
  const std::uint16_t bytes = BytesPerSector();
  return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes / 512U : 1U;
}
std::uint8_t NtfsBootSector::OwnSectorsPerCluster() const { return Bytes().u8(kBootSectorsPerCluster).value_or(0); }
std::uint32_t NtfsBootSector::SectorsPerCluster() const {
  return std::uint32_t{OwnSectorsPerCluster()} * DeviceSectorsPerSector();
}
std::uint64_t NtfsBootSector::TotalSectors() const {
  return CheckedMul(Bytes().le64(kBootTotalSectors).value_or(0), std::uint64_t{DeviceSectorsPerSector()})
      .value_or(UINT64_MAX);
}
std::uint64_t NtfsBootSector::MftCluster() const { return Bytes().le64(kBootMftCluster).value_or(0); }
std::uint64_t NtfsBootSector::MftMirrCluster() const { return Bytes().le64(kBootMftMirrCluster).value_or(0); }
std::uint64_t NtfsBootSector::VolumeSerial() const { return Bytes().le64(kBootVolumeSerial).value_or(0); }
std::int8_t NtfsBootSector::ClustersPerFileRecord() const {
  return static_cast<std::int8_t>(Bytes().u8(kBootClustersPerRecord).value_or(0));
}

std::uint64_t NtfsBootSector::GetBytesPerFileRecord() const {
  const int c = ClustersPerFileRecord();
  if (c < 0) return -c < 32 ? (std::uint64_t{1} << -c) : 0;
  if (c == 0) return 1024;
  return static_cast<std::uint64_t>(c) * BytesPerSector() * OwnSectorsPerCluster();
}

std::uint32_t NtfsBootSector::GetUsableBytesPerFileRecord() const {
  const std::uint64_t bytes = GetBytesPerFileRecord();
  if (bytes < kMinFileRecordBytes || bytes > kMaxFileRecordBytes || !std::has_single_bit(bytes)) return 0;
  return static_cast<std::uint32_t>(bytes);
}

bool HasNtfsOemId(ByteView sector) {
  static constexpr char kOem[] = "NTFS    ";
  for (std::size_t i = 0; i < kBootOemIdLength; ++i) {
    const auto c = sector.u8(kBootOemId + i);
    if (!c) return false;
    const char lower = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + ('a' - 'A') : *c);
    const char expected = static_cast<char>(kOem[i] >= 'A' && kOem[i] <= 'Z' ? kOem[i] + ('a' - 'A') : kOem[i]);
    if (lower != expected) return false;
  }
  return true;
}

bool IsValidSectorsPerCluster(std::uint64_t sectorsPerCluster) {
  return sectorsPerCluster >= 1 && sectorsPerCluster <= 128 && std::has_single_bit(sectorsPerCluster);
}

bool IsNtfsBootSector(ByteView sector) {
  if (sector.size() < NtfsBootSector::kSize || !HasNtfsOemId(sector)) return false;
  const std::uint16_t bytesPerSector = sector.le16(kBootBytesPerSector).value_or(0);
  if (bytesPerSector != 512 && bytesPerSector != 1024 && bytesPerSector != 2048 && bytesPerSector != 4096)
    return false;
  const std::uint8_t sectorsPerCluster = sector.u8(kBootSectorsPerCluster).value_or(0);
  // Clusters stay within 64 KiB, 128 sectors of 512 bytes, so that the
  // cluster in 512-byte sectors is one IsValidSectorsPerCluster accepts.
  return sector.le16(kBootReservedSectors) == 0 && IsValidSectorsPerCluster(sectorsPerCluster) &&
         std::uint32_t{sectorsPerCluster} * bytesPerSector <= 128U * 512U &&
         sector.u8(kBootNumberOfFats) == 0 && sector.le16(kBootRootEntries) == 0 &&
         sector.le16(kBootTotalSectors16) == 0 && sector.le16(kBootSectorsPerFat) == 0 &&
         sector.le32(kBootTotalSectors32) == 0 && sector.u8(kBootSignature) == 0x55 &&
         sector.u8(kBootSignature + 1) == 0xAA;
}

bool ReadNtfsBootSector(IStorageDev& device, std::uint64_t firstSector, NtfsBootSector& out) {
  std::array<std::uint8_t, NtfsBootSector::kSize> buffer{};
  if (!device.ReadSectors(buffer.data(), firstSector, 1)) return false;
  const ByteView view(buffer.data(), buffer.size());
  if (!IsNtfsBootSector(view)) return false;
  out = NtfsBootSector(view);
  return true;
}

}  // namespace tarnwick
