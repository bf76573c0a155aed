// Byte offsets and codes of the exFAT structures this reader uses: the boot
// sector, the FAT and the 32-byte directory entries. Everything is
// little-endian and decoded through ByteView.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick::exfat {

// ---- boot sector ----
inline constexpr std::size_t kBootFileSystemName = 3;  // 8 bytes, "EXFAT   "
inline constexpr std::size_t kBootFileSystemNameLength = 8;
inline constexpr std::size_t kBootVolumeLength = 72;          // 8, in volume sectors
inline constexpr std::size_t kBootFatOffset = 80;             // 4, in volume sectors
inline constexpr std::size_t kBootFatLength = 84;             // 4, in volume sectors
inline constexpr std::size_t kBootClusterHeapOffset = 88;     // 4, in volume sectors
inline constexpr std::size_t kBootClusterCount = 92;          // 4
inline constexpr std::size_t kBootRootCluster = 96;           // 4
inline constexpr std::size_t kBootVersionMinor = 104;         // 1
inline constexpr std::size_t kBootVersionMajor = 105;         // 1
inline constexpr std::size_t kBootVolumeFlags = 106;          // 2
inline constexpr std::size_t kBootBytesPerSectorShift = 108;  // 1
inline constexpr std::size_t kBootSectorsPerClusterShift = 109;  // 1
inline constexpr std::size_t kBootNumberOfFats = 110;         // 1
inline constexpr std::size_t kBootPercentInUse = 112;         // 1
inline constexpr const char* kFileSystemName = "EXFAT   ";

// Sectors of the boot region covered by the checksum; the next one holds it.
inline constexpr std::size_t kChecksummedSectors = 11;
inline constexpr std::size_t kBootRegionSectors = 12;

// The bytes-per-sector shifts exFAT allows (512 to 4096 bytes).
inline constexpr unsigned kMinBytesPerSectorShift = 9;
inline constexpr unsigned kMaxBytesPerSectorShift = 12;
// Bytes-per-sector shift + sectors-per-cluster shift stays below this (32 MiB clusters).
inline constexpr unsigned kClusterShiftLimit = 26;

// ---- FAT ----
inline constexpr std::uint32_t kFirstDataCluster = 2;
inline constexpr std::uint32_t kBadCluster = 0xFFFFFFF7;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFF;

// ---- directory entries ----
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kEntryType = 0;  // 1
inline constexpr std::uint8_t kInUse = 0x80;

// Entry types with the in-use bit set; the bit is clear in deleted entries.
inline constexpr std::uint8_t kTypeEndOfDirectory = 0x00;
inline constexpr std::uint8_t kTypeAllocationBitmap = 0x81;
inline constexpr std::uint8_t kTypeUpcaseTable = 0x82;
inline constexpr std::uint8_t kTypeVolumeLabel = 0x83;
inline constexpr std::uint8_t kTypeFile = 0x85;
inline constexpr std::uint8_t kTypeStreamExtension = 0xC0;
inline constexpr std::uint8_t kTypeFileName = 0xC1;

// File entry.
inline constexpr std::size_t kFileSecondaryCount = 1;  // 1
inline constexpr std::size_t kFileAttributes = 4;      // 2
inline constexpr std::size_t kFileCreateTimestamp = 8;   // 4: time in the low half, date in the high half
inline constexpr std::size_t kFileModifyTimestamp = 12;  // 4
inline constexpr std::size_t kFileAccessTimestamp = 16;  // 4
// A file entry set needs the stream extension and at least one name entry.
inline constexpr std::uint8_t kMinSecondaryCount = 2;

// Stream extension entry.
inline constexpr std::size_t kStreamFlags = 1;         // 1
inline constexpr std::uint8_t kStreamNoFatChain = 0x02;
inline constexpr std::size_t kStreamFirstCluster = 20;  // 4
inline constexpr std::size_t kStreamDataLength = 24;    // 8

// File name entry: up to 15 UTF-16 characters.
inline constexpr std::size_t kNameCharacters = 2;
inline constexpr std::size_t kNameCharactersPerEntry = 15;
// Longest name a file can have.
inline constexpr std::size_t kMaxNameLength = 255;

// Allocation bitmap and up-case table entries.
inline constexpr std::size_t kBitmapFlags = 1;          // 1
inline constexpr std::size_t kTableFirstCluster = 20;   // 4
inline constexpr std::size_t kTableDataLength = 24;     // 8
inline constexpr std::uint64_t kMaxUpcaseLength = 131070;

// Volume label entry.
inline constexpr std::size_t kLabelCharacterCount = 1;  // 1
inline constexpr std::size_t kLabelCharacters = 2;      // up to 15 UTF-16 characters
inline constexpr std::size_t kMaxLabelLength = 15;

// File attributes as exFAT defines them (the Windows meanings).
inline constexpr std::uint16_t kAttributeDirectory = 0x10;
inline constexpr std::uint16_t kDefinedAttributes = 0x37;  // read-only, hidden, system, directory, archive

// A directory never grows beyond 256 MiB.
inline constexpr std::uint64_t kMaxDirectoryBytes = 256ULL << 20;

}  // namespace tarnwick::exfat
