// The NTFS boot sector: a 512-byte copy with the fields the scanners use,
// the strict test that accepts it as an NTFS boot sector, and the size of a
// file record it implies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/ByteView.h"

namespace tarnwick {

class IStorageDev;

// Smallest and largest file record this scanner reads. A record's fix-ups
// cover at most 15 sectors, and real volumes use 1024 or 4096 bytes.
inline constexpr std::uint32_t kMinFileRecordBytes = 512;
inline constexpr std::uint32_t kMaxFileRecordBytes = 4096;

class NtfsBootSector {
 public:
  static constexpr std::size_t kSize = 512;

  // All zero (fails every test).
  NtfsBootSector() = default;
  // Copies the first 512 bytes of sector; a shorter view is padded with zeros.
  explicit NtfsBootSector(ByteView sector);

  ByteView Bytes() const { return ByteView(bytes_.data(), bytes_.size()); }

  // The field at 0x0B as written. A volume that passes the strict test has
  // 512, 1024, 2048 or 4096 there (a disk of 4 KiB sectors is formatted
  // with 4096).
  std::uint16_t BytesPerSector() const;
  // BytesPerSector() / 512 for the sizes the strict test accepts, else 1.
  std::uint32_t DeviceSectorsPerSector() const;
  // The field at 0x0D as written: the volume's own sectors per cluster.
  std::uint8_t OwnSectorsPerCluster() const;
  // Sectors per cluster and the volume's length in 512-byte device sectors
  // (the fields times DeviceSectorsPerSector()); a length that does not fit
  // in 64 bits answers UINT64_MAX.
  std::uint32_t SectorsPerCluster() const;
  std::uint64_t TotalSectors() const;
  std::uint64_t MftCluster() const;
  std::uint64_t MftMirrCluster() const;
  std::int8_t ClustersPerFileRecord() const;
  std::uint64_t VolumeSerial() const;

  // Bytes per file record from the signed field at 0x40: 2^-c when c < 0,
  // 1024 when c = 0, else c * bytes per sector * sectors per cluster. 0 when
  // the field cannot describe a size (a shift of 32 or more).
  std::uint64_t GetBytesPerFileRecord() const;
  // Bytes per file record when it is one this scanner reads (a power of two
  // from kMinFileRecordBytes to kMaxFileRecordBytes); 0 otherwise.
  std::uint32_t GetUsableBytesPerFileRecord() const;

 private:
  std::array<std::uint8_t, kSize> bytes_{};
};

// Only the OEM id: "NTFS    " compared case-insensitively over 8 characters.
bool HasNtfsOemId(ByteView sector);
// The strict test: OEM id, 512, 1024, 2048 or 4096 bytes per sector, no
// reserved sectors, a power-of-two cluster of 1 to 128 sectors of at most
// 64 KiB (128 sectors of 512 bytes, 16 of 4096), the FAT fields (number of
// FATs, root entries, 16-bit total, sectors per FAT, 32-bit total) all
// zero, and the 0x55 0xAA signature. A view shorter than 512 bytes fails.
bool IsNtfsBootSector(ByteView sector);

// Reads the sector at firstSector and keeps it when it passes the strict test.
bool ReadNtfsBootSector(IStorageDev& device, std::uint64_t firstSector, NtfsBootSector& out);

// True for 1, 2, 4, ..., 128.
bool IsValidSectorsPerCluster(std::uint64_t sectorsPerCluster);

}  // namespace tarnwick
