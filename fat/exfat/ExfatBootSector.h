// The exFAT boot sector: its fields, the checks a volume must pass before it
// is mounted, and the boot-region checksum.
#pragma once

#include <cstdint>

#include "core/ByteView.h"

namespace tarnwick {

struct ExfatBootSector {
  std::uint64_t volumeLength = 0;       // in volume sectors
  std::uint32_t fatOffset = 0;          // in volume sectors
  std::uint32_t fatLength = 0;          // in volume sectors
  std::uint32_t clusterHeapOffset = 0;  // in volume sectors
  std::uint32_t clusterCount = 0;
  std::uint32_t rootCluster = 0;
  std::uint16_t volumeFlags = 0;
  std::uint8_t versionMinor = 0;
  std::uint8_t versionMajor = 0;
  std::uint8_t bytesPerSectorShift = 0;
  std::uint8_t sectorsPerClusterShift = 0;
  std::uint8_t numberOfFats = 0;

  std::uint32_t BytesPerSector() const { return 1U << bytesPerSectorShift; }
  std::uint32_t ClusterSize() const { return 1U << (bytesPerSectorShift + sectorsPerClusterShift); }
  // 512-byte device sectors per volume sector and per cluster.
  std::uint32_t DeviceSectorsPerSector() const { return BytesPerSector() / 512; }
  std::uint32_t DeviceSectorsPerCluster() const { return ClusterSize() / 512; }
  // Highest cluster number of the heap (clusters are numbered from 2).
  std::uint64_t LastCluster() const { return std::uint64_t{clusterCount} + 1; }
};

// What the sector-0 checks found.
enum class ExfatBootCheck {
  kOk,
  kTooShort,       // fewer than 512 bytes
  kNotExfat,       // no "EXFAT   " at byte 3
  kBadVersion,     // not version 1.0
  kFatCount,       // not exactly one FAT (TexFAT keeps two)
  kBadSectorSize,  // bytes per sector outside 512..4096
  kClusterSize,    // cluster of 32 MiB or more
};

// Decodes and checks sector 0 of a volume; out is filled whenever the bytes
// are long enough, even when a check fails.
ExfatBootCheck CheckExfatBootSector(ByteView sector, ExfatBootSector* out = nullptr);

// The checks of a mount that only need sector 0 (for probes that name a
// partition's file system).
bool IsExFatBootSector(ByteView sector);

// Checksum of the first 11 sectors of the boot region (sectorSize bytes
// each), skipping the volume flags and the percent-in-use byte of sector 0.
// region must hold at least 11 sectors; 0 otherwise.
std::uint32_t ExfatBootChecksum(ByteView region, std::uint32_t sectorSize);

// True when the 12th sector of region repeats the checksum of the first 11.
bool VerifyExfatBootRegion(ByteView region, std::uint32_t sectorSize);

}  // namespace tarnwick
