#include "fat/FatBootSector.h"

#include <algorithm>
#include <cctype>

#include "fat/FatLayout.h"

namespace tarnwick {

using namespace fat;

namespace {

bool TypeTextIs(ByteView sector, std::size_t offset, const char* text) {
  for (std::size_t i = 0; i < kBootTypeTextLength; ++i) {
    const auto b = sector.u8(offset + i);
    if (!b) return false;
    if (std::toupper(*b) != std::toupper(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

bool HasSignatureBytes(ByteView sector) {
  return sector.u8(kBootSignature) == 0x55 && sector.u8(kBootSignature + 1) == 0xAA;
}

bool IsPowerOfTwoClusterSize(std::uint8_t sectorsPerCluster) {
  return sectorsPerCluster != 0 && (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
}

// The fixed root directory of FAT12/16: 224 to 2048 entries filling whole sectors.
bool IsUsableRootEntryCount(std::uint16_t entries) {
  return entries >= 224 && entries <= 2048 && (entries * 32U) % kSectorBytes == 0;
}

std::uint8_t U8(ByteView v, std::size_t offset) { return v.u8(offset).value_or(0); }
std::uint16_t Le16(ByteView v, std::size_t offset) { return v.le16(offset).value_or(0); }
std::uint32_t Le32(ByteView v, std::size_t offset) { return v.le32(offset).value_or(0); }

bool IsFat12Boot(ByteView s) {
  const std::uint16_t fatSize = Le16(s, kBootFatSize16);
  return TypeTextIs(s, kBootTypeText16, "FAT12   ") && U8(s, kBootNumberOfFats) == 2 &&
         IsPowerOfTwoClusterSize(U8(s, kBootSectorsPerCluster)) && IsUsableRootEntryCount(Le16(s, kBootRootEntries)) &&
         fatSize >= 1 && fatSize <= 200 && HasSignatureBytes(s);
}

bool IsFat16Boot(ByteView s) {
  return TypeTextIs(s, kBootTypeText16, "FAT16   ") && U8(s, kBootNumberOfFats) == 2 &&
         IsPowerOfTwoClusterSize(U8(s, kBootSectorsPerCluster)) && IsUsableRootEntryCount(Le16(s, kBootRootEntries)) &&
         Le16(s, kBootFatSize16) >= 1 && HasSignatureBytes(s);
}

bool IsFat32Boot(ByteView s) {
  return TypeTextIs(s, kBootTypeText32, "FAT32   ") && U8(s, kBootNumberOfFats) == 2 &&
         IsPowerOfTwoClusterSize(U8(s, kBootSectorsPerCluster)) && Le32(s, kBootFatSize32) >= 1 &&
         HasSignatureBytes(s);
}

}  // namespace

int ClassifyFATBootSector(ByteView sector) {
  if (IsFat12Boot(sector)) return kFsFat12;
  if (IsFat16Boot(sector)) return kFsFat16;
  if (IsFat32Boot(sector)) return kFsFat32;
  return kFsUnknown;
}

void FATBootSector::Attach(ByteView sector) { Bind(sector, ClassifyFATBootSector(sector)); }

std::uint32_t FATBootSector::BytesPerSector() const {
  const std::uint16_t bytes = IsFat() ? Le16(bytes_, kBootBytesPerSector) : 0;
  return bytes == 1024 || bytes == 2048 || bytes == 4096 ? bytes : kSectorBytes;
}

std::uint32_t FATBootSector::SectorsPerCluster() const {
  return IsFat() ? std::uint32_t{U8(bytes_, kBootSectorsPerCluster)} * DeviceSectorsPerSector() : 0;
}

std::uint32_t FATBootSector::ReservedSectors() const {
  return IsFat() ? std::uint32_t{Le16(bytes_, kBootReservedSectors)} * DeviceSectorsPerSector() : 0;
}

std::uint8_t FATBootSector::NumberOfFats() const { return IsFat() ? U8(bytes_, kBootNumberOfFats) : 0; }

std::uint16_t FATBootSector::RootEntryCount() const { return IsFat() ? Le16(bytes_, kBootRootEntries) : 0; }

std::uint32_t FATBootSector::FatSize() const {
  std::uint64_t own = 0;
  switch (type_) {
    case kFsFat12:
    case kFsFat16:
      own = Le16(bytes_, kBootFatSize16);
      break;
    case kFsFat32:
      own = Le32(bytes_, kBootFatSize32);
      break;
    default:
      return 0;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(own * DeviceSectorsPerSector(), UINT32_MAX));
}

std::uint64_t FATBootSector::TotalSectors() const {
  std::uint64_t own = 0;
  switch (type_) {
    case kFsFat12:
      own = Le16(bytes_, kBootTotalSectors16);
      break;
    case kFsFat16: {
      const std::uint16_t small = Le16(bytes_, kBootTotalSectors16);
      own = small != 0 ? small : Le32(bytes_, kBootTotalSectors32);
      break;
    }
    case kFsFat32:
      own = Le32(bytes_, kBootTotalSectors32);
      break;
    default:
      return 0;
  }
  return own * DeviceSectorsPerSector();  // 32 bits times at most 8
}

std::uint32_t FATBootSector::RootCluster() const { return type_ == kFsFat32 ? Le32(bytes_, kBootRootCluster) : 0; }

FATBootRecord::FATBootRecord(ByteView sector) {
  const std::size_t n = std::min(sector.size(), kSize);
  if (n > 0) std::copy(sector.data(), sector.data() + n, bytes_.begin());
  const ByteView own(bytes_.data(), bytes_.size(), sector.deviceOffset());
  Bind(own, ClassifyFATBootSector(own));
}

std::uint16_t ReservedSectorsOf(ByteView sector) { return Le16(sector, kBootReservedSectors); }

bool HasBootSignature(ByteView sector) { return U8(sector, kBootJump) != 0 && HasSignatureBytes(sector); }

bool IsFAT32Header(ByteView sector) {
  const auto w0 = sector.le32(0), w1 = sector.le32(4);
  return w0 && w1 && (*w0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (*w1 & 0x0FFFFFF8) == 0x0FFFFFF8;
}

bool IsFAT16Header(ByteView sector) { return sector.le32(0) == 0xFFFFFFF8U; }

bool IsFAT12Header(ByteView sector) {
  const auto w0 = sector.le32(0);
  return w0 && (*w0 & 0x00FFFFF0) == 0x00FFFFF0;
}

bool IsFATHeaderSector(ByteView sector) {
  return IsFAT32Header(sector) || IsFAT16Header(sector) || IsFAT12Header(sector);
}

bool IsDataCluster(std::uint64_t cluster) { return cluster >= kFirstDataCluster && cluster <= kLastDataCluster; }

std::uint64_t GetRootDirectoryStart(std::uint64_t partitionStart, const FATBootSector& boot) {
  // Every field is at most 32 bits wide, so the sum stays far below 2^64.
  return partitionStart + boot.ReservedSectors() + std::uint64_t{boot.NumberOfFats()} * boot.FatSize();
}

std::uint32_t GetRootDirectorySectors(const FATBootSector& boot) {
  // The root directory fills whole volume sectors: with 512 bytes the
  // classification has made its size a multiple of them already.
  const std::uint32_t bytes = boot.RootEntryCount() * 32U;
  const std::uint32_t ownSectors = (bytes + boot.BytesPerSector() - 1) / boot.BytesPerSector();
  return ownSectors * boot.DeviceSectorsPerSector();
}

std::optional<std::uint64_t> GetFirstDataSector(std::uint64_t partitionStart, const FATBootSector& boot) {
  switch (boot.GetType()) {
    case kFsFat12:
    case kFsFat16:
      return CheckedAdd(GetRootDirectoryStart(partitionStart, boot), GetRootDirectorySectors(boot));
    case kFsFat32:
      return GetRootDirectoryStart(partitionStart, boot);
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> GetClusterSector(std::uint64_t partitionStart, const FATBootSector& boot,
                                              std::uint64_t cluster) {
  const auto first = GetFirstDataSector(partitionStart, boot);
  if (!first || cluster < kFirstDataCluster) return std::nullopt;
  const auto offset = CheckedMul(cluster - kFirstDataCluster, boot.SectorsPerCluster());
  if (!offset) return std::nullopt;
  return CheckedAdd(*first, *offset);
}

bool ProbeFatVolume(ByteView bootSector, FatProbe& out) {
  const FATBootSector boot(bootSector);
  if (!boot.IsFat()) return false;
  out.type = boot.GetType();
  out.totalSectors = boot.TotalSectors();
  out.sectorsPerCluster = boot.SectorsPerCluster();
  return true;
}

}  // namespace tarnwick
