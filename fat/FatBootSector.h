// The boot sector (BIOS parameter block) of a FAT12, FAT16 or FAT32 volume:
// the type decision, the field accessors, the boot-signature and FAT-header
// tests on single sectors, and the layout arithmetic (where the FATs, the
// root directory and cluster 2 lie).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/ByteView.h"
#include "scan/FileSystemType.h"

namespace tarnwick {

// Type of a FAT boot sector: kFsFat12, kFsFat16, kFsFat32, or kFsUnknown
// when none of the three tests passes. Tested in that order.
int ClassifyFATBootSector(ByteView sector);

// A light view over a sector the caller keeps alive, classified once when
// attached. Every accessor answers 0 when the type is kFsUnknown.
//
// Sector counts come back in 512-byte device sectors: a volume whose boot
// sector says 1024, 2048 or 4096 bytes per sector (a disk of 4 KiB sectors
// is formatted so) has its own sector counts multiplied by BytesPerSector()
// / 512; every other value of that field is taken as 512.
class FATBootSector {
 public:
  FATBootSector() = default;
  explicit FATBootSector(ByteView sector) { Attach(sector); }

  void Attach(ByteView sector);
  int GetType() const { return type_; }
  bool IsFat() const { return type_ != kFsUnknown; }
  ByteView Bytes() const { return bytes_; }

  // 512, 1024, 2048 or 4096 (512 also when the type is kFsUnknown).
  std::uint32_t BytesPerSector() const;
  // BytesPerSector() / 512.
  std::uint32_t DeviceSectorsPerSector() const { return BytesPerSector() / 512; }
  std::uint32_t SectorsPerCluster() const;
  std::uint32_t ReservedSectors() const;
  std::uint8_t NumberOfFats() const;
  // Offset 17 whatever the type (0 on FAT32).
  std::uint16_t RootEntryCount() const;
  // One FAT copy, in sectors: the 16-bit field on FAT12/16, the 32-bit one
  // on FAT32. A copy of 2^32 device sectors or more (2 TiB, past any disk
  // this reads) answers 0xFFFFFFFF.
  std::uint32_t FatSize() const;
  // FAT12: the 16-bit field; FAT16: the 16-bit field, or the 32-bit one when
  // that is 0; FAT32: the 32-bit field.
  std::uint64_t TotalSectors() const;
  // FAT32 only; 0 on FAT12/16.
  std::uint32_t RootCluster() const;

 protected:
  // Attaches without classifying (the type is known).
  void Bind(ByteView sector, int type) {
    bytes_ = sector;
    type_ = type;
  }

 private:
  ByteView bytes_;
  int type_ = kFsUnknown;
};

// The same view over its own copy of the sector.
class FATBootRecord : public FATBootSector {
 public:
  static constexpr std::size_t kSize = 512;

  // All zero: not FAT.
  FATBootRecord() { Bind(ByteView(bytes_.data(), bytes_.size()), kFsUnknown); }
  // Copies the first 512 bytes of sector (a shorter one is padded with
  // zeros), then classifies the copy.
  explicit FATBootRecord(ByteView sector);
  FATBootRecord(const FATBootRecord& other) : FATBootSector(), bytes_(other.bytes_) {
    Bind(ByteView(bytes_.data(), bytes_.size()), other.GetType());
  }
  FATBootRecord& operator=(const FATBootRecord& other) {
    bytes_ = other.bytes_;
    Bind(ByteView(bytes_.data(), bytes_.size()), other.GetType());
    return *this;
  }

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// The reserved-sector count of a sector that has not been classified (0
// when the view is too short).
std::uint16_t ReservedSectorsOf(ByteView sector);

// True when byte 0 is non-zero and bytes 510-511 are 0x55 0xAA.
bool HasBootSignature(ByteView sector);

// Tests of the first sector of a FAT copy, on its first two 32-bit words.
bool IsFAT32Header(ByteView sector);
bool IsFAT16Header(ByteView sector);
bool IsFAT12Header(ByteView sector);
// The three tests above, FAT32 first.
bool IsFATHeaderSector(ByteView sector);

// A cluster number that can hold data: 2 to 0x0FFFFFEF.
bool IsDataCluster(std::uint64_t cluster);

// Sector of cluster 2 for a volume whose boot sector is at partitionStart:
// after the reserved sectors, the FATs and (FAT12/16) the root directory.
// Empty when the boot sector is not FAT.
std::optional<std::uint64_t> GetFirstDataSector(std::uint64_t partitionStart, const FATBootSector& boot);
// Sector of cluster n: first data sector + (n - 2) * sectors per cluster.
// Empty when the boot sector is not FAT, n is below 2 or the sum overflows.
std::optional<std::uint64_t> GetClusterSector(std::uint64_t partitionStart, const FATBootSector& boot,
                                              std::uint64_t cluster);
// FAT12/16: the fixed root directory follows the FATs.
std::uint64_t GetRootDirectoryStart(std::uint64_t partitionStart, const FATBootSector& boot);
// The whole volume sectors that (root entry count * 32) bytes fill, in
// 512-byte sectors: (root entry count * 32) / 512 on a 512-byte volume.
std::uint32_t GetRootDirectorySectors(const FATBootSector& boot);

// What a probe of a volume's first sector learns.
struct FatProbe {
  int type = kFsUnknown;          // kFsFat12, kFsFat16 or kFsFat32
  std::uint64_t totalSectors = 0;  // from the boot sector
  std::uint32_t sectorsPerCluster = 0;
};
// True when bootSector (the first sector of a volume) is a FAT12, FAT16 or
// FAT32 boot sector; out then tells which. Nothing is read from a device.
bool ProbeFatVolume(ByteView bootSector, FatProbe& out);

}  // namespace tarnwick
